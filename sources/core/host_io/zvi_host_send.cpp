/*
 * Host send and recovery on rings: ZV_HostSend's dispatch, the frame, buffer
 * and direct-ring senders, the notifications and kicks that tell the
 * firmware work is waiting, and ZV_HostRecover. The descriptor-chain senders
 * are in zvi_host_send_chain.cpp; the invariants in zvi_host_send.h.
 *
 *   ZV_HostSend --> class dispatch --> type dispatch --> sender
 *                                                   \-> re-enable rule (full ring)
 *                                                   \-> notification, kick
 */
#define ZVI_SOURCE "../sources/core/host_io/zvi_host_io"
#include "core/zvi_status.h"
#include "core/zvi_family.h"

#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_host_rows.h"
#include "core/host_io/zvi_host_send.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using namespace zvi::bd;

// Matches on both the space and the code: a status from another space can carry the same code
// number and must not pass for a driver error. The other bits of the status are ignored.
constexpr bool is(ZV_status s, ZV_U32 code) { return ZV_STATUS_SPACE(s) == 0 && ZV_STATUS_CODE(s) == code; }

/* ATM cells carried over packet devices: limits of a converted cell. */
constexpr ZV_U32 kCellAtmMode3 = 48;
constexpr ZV_U32 kAtmModeCellsAsFrames = 3;

/* Pools by handle, each handle looked up once in a row of segments or
   descriptors that name it (a frame's buffers mostly come from one pool).
   The last pool found is kept with the ring: a frame's recovery, and the
   ring's next frames, find it there without a look-up. Only a live pool is
   kept, and a pool stays live (in the same slot) until the release. */
template <typename Lookup> class PoolMemo {
public:
    // The memo lives in the ring, not in this object, so every PoolMemo built over the same ring
    // shares it. Building one for each send or recovery is cheap and starts with whatever pool the
    // previous call found.
    PoolMemo(Lookup lookup, ZVI_host_ring &ring) : lookup_(lookup), ring_(ring) {}
    ZVI_npool *of(ZV_handle handle)
    {
        // The slot is tested first because pool_seen means nothing until a pool has been found on
        // this ring. A hit skips the look-up altogether, including any test that the look-up
        // itself makes.
        if (ring_.pool_slot && handle == ring_.pool_seen) [[likely]]
            return ring_.pool_slot;
        ZVI_npool *pool = lookup_(handle);
        // A failed look-up leaves the memo as it was. The next segment that names the remembered
        // pool still hits, and a null is never handed out as a remembered answer.
        if (pool) {
            ring_.pool_seen = handle;
            ring_.pool_slot = pool;
        }
        return pool;
    }

private:
    Lookup lookup_;
    ZVI_host_ring &ring_;
};

/* The segments' pools (live pools of the sending chip): the check before
   anything is placed and the placing itself find the same pools. */
class SegmentPools {
public:
    // The chip test sits inside the look-up, so it runs when a pool enters the memo and is not
    // repeated on a hit. Recovery fills the same memo through a look-up without that test, but the
    // handles it uses come from shadows that the senders wrote after the test had passed.
    SegmentPools(ZV_U32 chip, ZVI_host_ring &ring) : memo_(ChipPool{chip}, ring) {}
    ZVI_npool *of(const ZV_data_segment *seg) { return memo_.of(seg->pool); }

private:
    struct ChipPool {
        ZV_U32 chip;
        ZVI_npool *operator()(ZV_handle h) const
        {
            // A live pool of another chip is answered like a missing one, so check_pools refuses
            // the whole data unit with ZV_ERR_POOL.
            ZVI_npool *p = ZVI_PoolSlotGet(h);
            return p && zvi::handle_chip(h) == chip ? p : nullptr;
        }
    };
    PoolMemo<ChipPool> memo_;
};

/* Every used segment's pool is live (checked before anything is placed). */
ZV_status check_pools(const zvi::Site &site, SegmentPools &pools, const ZV_data_unit *du)
{
    // The walk follows next without a null test, so the chain must hold at least du->used
    // segments; ZV_HostSend has checked this through segments_ok. When all segments come from one
    // pool, this loop costs at most one look-up and the later placing loop costs none.
    const ZV_data_segment *seg = du->segment;
    for (ZV_U32 i = 0; i < du->used; i++, seg = seg->next)
        if (!pools.of(seg))
            return zvi::raise(site, ZV_ERR_POOL);
    return ZV_OK;
}

// Host address to bus address: the segment's data pointer plus its signed displacement, less the
// pool's host offset. With data 0x10002000, displacement 0x40 and host_offset 0x10000000 the
// result is 0x2040. ZVI_RecoverBuffers runs the same sum backwards, so the two have to change
// together.
ZV_U32 bus_address(const ZVI_npool *pool, const ZV_data_segment *seg)
{
    return (ZV_U32)((uintptr_t)seg->data + (intptr_t)seg->displacement - pool->host_offset);
}

// The index is not wrapped here: j must already be below ring->size, which is why the callers wrap
// after each step.
uintptr_t bd_at(const ZVI_host_ring *ring, ZV_U32 j) { return ring->descriptors + (uintptr_t)j * ZVI_BD_BYTES; }

/* A ZMM host command {command, register, address} on the bus of a virtual
   bus: offered to the platform first, issued by the driver unless it took it. */
ZV_status zmm_notify(ZV_U32 chip, ZV_U32 vbus, ZV_U32 reg, ZV_U32 address)
{
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), vbus);
    // The three words are copied into locals because the platform call receives their addresses.
    // If it declines the command, the local issue below uses the words as that call left them.
    ZV_U32 command = ZVI_ZMM_HOST_CMD_NOTIFY, data = reg, addr = address;
    if (ZVL_ZmmHostCmd(chip, zmm, &command, &data, &addr) == 1)
        return ZV_OK;
    return ZVI_ZmmHostCmdLocal(chip, zmm, &command, &data, &addr);
}

// Tells the firmware about work on a CID's queue. The bit number counts from the most significant
// end: bit 0 gives 0x80000000 and bit 5 gives 0x04000000. The mask with 31 keeps the shift within
// the word. The queue must not be null, which require_cid has established for the callers.
ZV_status cid_notify(ZV_U32 chip, const ZVI_host_cid &cid)
{
    return zmm_notify(chip, ZVI_VBUS_CID_NOTIFY, 0x80000000u >> (cid.queue->bit & 31u), cid.notify);
}

// Notifies each CTD of the channel in list order and stops at the first failure, leaving the later
// ones without a notification. An empty list is a success with nothing issued.
ZV_status ctd_notify(ZV_U32 chip, const ZVI_channel_record &ch)
{
    // Half a word is added before counting from the top, so ctd_bit 0 gives 0x00008000, 16 gives
    // 0x80000000 and 20 gives 0x08000000. The remainder by 32 wraps the upper half round and keeps
    // the shift defined.
    const ZV_U32 reg = 0x80000000u >> ((ch.host.tx.ctd_bit + 16u) % 32u);
    for (const ZVI_ctd_node *n = ch.host.tx.ctd_list; n; n = n->next)
        if (const ZV_status s = zmm_notify(chip, ZVI_VBUS_CTD_NOTIFY, reg, n->offset + 32u); s != ZV_OK)
            return s;
    return ZV_OK;
}

/* A record's FTD word names a descriptor (0 and all ones name none). */
bool ftd_present(ZV_U32 ftd) { return ftd != 0 && ftd != 0xFFFFFFFFu; }

// Extracts the kick field of the channel's mode word. The senders compare it in different ways:
// the cell and AAL5 paths kick for anything but ZVI_TX_KICK_NONE, the packet and FR paths for
// ZVI_TX_KICK_FTD alone.
ZV_U32 kick_mode(const ZVI_channel_record &ch) { return (ch.mode_word >> ZVI_TX_KICK_SHIFT) & ZVI_TX_KICK_MASK; }

/* A full ring on a channel the firmware disabled: re-enable it. The frame
   was not placed, so the send still reports the full ring unless the enable
   itself failed. */
ZV_status reenable(ZV_status full, ZV_handle handle, ZVI_channel_record *ch)
{
    // Other send failures pass through untouched. Since full is an error whenever this point is
    // passed, the function never turns a failed send into ZV_OK, and its callers always leave
    // after it.
    if (!is(full, ZV_ERR_HST_COULD_NOT_ENQUEUE_DU))
        return full;
    const ZVI_channel_family *f = zvi::host_rows::channel_family(ch, zvi::handle_subtype(handle));
    if (!f || !f->is_disabled)
        return full;
    // The third member tells the family's operations the direction: 1 for a transmit channel
    // handle, 0 for the rest.
    const ZVI_channel_ref ref{zvi::handle_chip(handle), handle,
                              zvi::handle_class(handle) == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u, ch};
    ZV_U32 a = 0xFFFFFFFFu, b = 0xFFFFFFFFu;
    // Zero means the channel is not disabled, so the ring is full merely because the chip has not
    // caught up. Enabling is then left alone and the caller sees the full ring.
    if (f->is_disabled(&ref, &a, &b) == 0)
        return full;
    if (!f->enable)
        return full;
    const ZV_status e = f->enable(&ref);
    /* An answer that is neither OK nor an error does not make the frame sent. */
    return ZV_ERROR_P(e) ? e : full;
}

/* What the type dispatch works on. */
struct Target {
    // Chip and handle belong together: when a PTP domain redirects a send to another channel,
    // host_send replaces both, so the senders must take them from here and not from the handle
    // first passed in.
    ZV_U32 chip;
    ZV_handle handle;
    ZVI_channel_record *channel; /* class 1 and 2 */
    ZVI_host_cid *cid;           /* class 8 */
    ZV_U32 tag1, tag2;           /* PTP adjustment words */
};

// Senders call this before they touch host.tx. It also covers a null channel, which reaches them
// when the send came through a CID or a PTP domain.
ZV_status require_ring(const zvi::Site &site, const Target &t)
{
    if (!t.channel || !t.channel->host.tx.ring)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

// A CID's queue is either direct, where the packets are copied into the entries, or a descriptor
// ring. The flag picks which of the two must be present, because the caller dereferences that one
// next.
ZV_status require_cid(const zvi::Site &site, const Target &t, bool direct)
{
    if (!t.cid || !t.cid->queue || (direct ? !t.cid->queue->direct : !t.cid->queue->ring))
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

/* Cells (types 0, 1): on a device that carries cells as frames, one cell
   becomes a one-descriptor AAL5 frame; *limit stays 0 otherwise. */
ZV_status cell_limit(const zvi::Site &site, const Target &t, ZV_U32 *limit, bool *atm_mode3)
{
    *limit = 0;
    *atm_mode3 = false;
    // The channel is dereferenced without a test; send_cells has refused a null one before
    // calling.
    ZVI_channel_record *ch = t.channel;
    // For a fast channel the service supplies the limit and *atm_mode3 stays false, so a converted
    // cell is later kicked through the CTD path. Without that service the send fails with
    // ZV_ERR_DEVICE.
    if (ZVI_ChannelIsFastByRes(ch)) {
        const zvi::Site s = site;
        return zvi::host_rows::call<&ZVI_service_ops::enet_cell_limit>([&s] { return zvi::raise(s, ZV_ERR_DEVICE); },
                                                                 t.chip, ch->device, limit);
    }
    /* ATM devices, IMA groups and bonding groups all keep their device
       record in the entry their handle's index names. */
    const auto dev = zvi::decode(ch->device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_IMA_GROUP) |
                                                 zvi::class_set(ZVI_HANDLE_BONDING_GROUP));
    const ZVI_device_record *d = dev ? zvi::find<zvi::slot::Device>(t.chip, dev->index) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // The type is tested first because atm_mode can be read only from a record that begins with
    // the ATM device head. Any other device leaves the limit at 0 and its cells go out in buffer
    // mode.
    if (zvi::atm_device_type(d->type) && zvi::device_record<ZVI_atm_device_head>(d)->atm_mode == kAtmModeCellsAsFrames) {
        *limit = kCellAtmMode3;
        *atm_mode3 = true;
    }
    return ZV_OK;
}

/* Frame sends of types 6 (AAL5, and converted cells): kick by FTD for a
   converted cell on an ATM-mode-3 device, else by CTD. */
ZV_status send_aal5(const zvi::Site &site, const Target &t, ZV_data_unit *du, ZV_U32 flag, bool cell_on_mode3)
{
    // Order matters here: the frame is placed first, then the CTDs are notified, then the kick is
    // issued. A notification or kick sent earlier could make the firmware look at the ring before
    // the frame is there.
    ZVI_channel_record *ch = t.channel;
    if (ZV_status s = require_ring(site, t); s != ZV_OK)
        return s;
    ZV_status s = ZVI_SendFrame(t.chip, ch->host.tx.ring, du, flag);
    if (s != ZV_OK) {
        s = reenable(s, t.handle, ch);
        if (s != ZV_OK)
            return s;
    }
    if (ch->state & ZVI_CH_STATE_CTD_NOTIFY)
        if (ZV_status n = ctd_notify(t.chip, *ch); n != ZV_OK)
            return n;
    // From here on the frame is in the ring. A kick mode of none, or an absent FTD below, is
    // therefore a success and not an error.
    if (kick_mode(*ch) == ZVI_TX_KICK_NONE)
        return ZV_OK;
    if (cell_on_mode3) {
        // A converted cell uses the ATM entry of the FTD set, whereas ZVI_ReissueFtdEnable takes
        // the packet entry, so that function cannot serve this case.
        const ZV_U32 ftd = ch->ftd_set[ZVI_CH_FTD_ATM].ftd;
        if (!ftd_present(ftd))
            return ZV_OK;
        return zvi::host_rows::call<&ZVI_service_ops::ftd_tx_enable>(ZV_status{ZV_OK}, t.chip, ZVI_MemoryMapGet(t.chip),
                                                                ch, ftd);
    }
    return ZVI_ReissueCtdEnable(ch, t.handle);
}

/* Buffer mode (types 0-2): the re-enable rule on a full ring; cells given
   as types 0 and 1 notify the channel's CTDs; the kick is a CTD enable. */
ZV_status send_buffers(const zvi::Site &site, const Target &t, ZV_data_unit *du, bool cells)
{
    // Each segment is placed as a buffer of its own through ZVI_SendBuffer, with no first or last
    // marking of a frame. As in send_aal5, a failed placement ends the call, even when the
    // re-enable worked, and neither notification nor kick follows.
    ZVI_channel_record *ch = t.channel;
    if (ZV_status s = require_ring(site, t); s != ZV_OK)
        return s;
    ZV_status s = ZVI_SendBuffer(t.chip, ch->host.tx.ring, du);
    if (s != ZV_OK && (s = reenable(s, t.handle, ch)) != ZV_OK)
        return s;
    if (cells && (ch->state & ZVI_CH_STATE_CTD_NOTIFY))
        if (ZV_status n = ctd_notify(t.chip, *ch); n != ZV_OK)
            return n;
    if (kick_mode(*ch) != ZVI_TX_KICK_NONE)
        return ZVI_ReissueCtdEnable(ch, t.handle);
    return ZV_OK;
}

// Decides how cells travel. With a limit of 0 they go as buffers under the type they came with;
// otherwise the data unit must be a single cell within the limit, and it is sent as an AAL5 frame.
ZV_status send_cells(const zvi::Site &site, const Target &t, ZV_data_unit *du)
{
    if (!t.channel)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    ZV_U32 limit = 0;
    bool mode3 = false;
    if (ZV_status s = cell_limit(site, t, &limit, &mode3); s != ZV_OK)
        return s;
    // The given type is saved because the next steps overwrite it, and the OAM case still has to
    // be told apart for the frame flag.
    const ZV_U32 given = du->type;
    if (limit == 0)
        return send_buffers(site, t, du, true);
    // The rewrite is made in the caller's data unit and is still there on return. ZVI_SendFrame
    // picks its protocol hook by du->type, so the type has to be changed before the frame is
    // placed.
    du->type = ZV_DATA_TYPE_AAL5;
    // With the mode 3 limit of 48, one segment and a size of 48 pass; a size of 52, or two
    // segments, is refused before anything is placed.
    if (du->used != 1 || du->size > limit)
        return zvi::raise(site, ZV_ERR_NUM_OF_CELLS_NEQ_ONE);
    return send_aal5(site, t, du, given == ZV_DATA_TYPE_AAL0_OAM ? 1u : 0u, mode3);
}

// Sends to an interworking port through a queue node instead of a ring. The receive channel's
// record supplies the node and the host.iw parameters, and the checks run from the channel to the
// node before any of them is used.
ZV_status send_iw(const zvi::Site &site, const Target &t, ZV_data_unit *du)
{
    if (!t.channel)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (zvi::handle_class(t.handle) != ZVI_HANDLE_RX_CHANNEL)
        return zvi::raise(site, ZV_ERR_DATA_UNIT_INCOMPATIBLE);
    const auto qn = zvi::decode(t.channel->qnode, zvi::class_set(ZVI_HANDLE_QNODE));
    // The handle is decoded first so that only one of the queue node class is looked up. The
    // record must also be marked in use, as a record may be found whose node is not.
    ZVI_qnode_record *node = qn ? ZVI_RegistryQnodeGet(t.channel->qnode) : nullptr;
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE))
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_channel_host_iw &iw = t.channel->host.iw;
    // The aggregation is asked for only while iw.ready is 0 and the port handle is really an IW
    // port; other sends go straight to ZVI_SendFrameIw.
    if (zvi::handle_class(iw.iw_port) == ZVI_HANDLE_IW_PORT && iw.ready == 0) {
        const ZV_handle agg = [&] {
            ZV_handle a = 0;
            zvi::host_rows::each<&ZVI_service_ops::iw_port_flow_agg>([&](auto fn) {
                a = fn(t.chip, iw.iw_port);
                // The callback's result asks for the next service: true while nothing was found.
                // The first nonzero handle wins, and 0 remains when no service knows one, which
                // the class test below then weighs.
                return a == 0;
            });
            return a;
        }();
        if (zvi::handle_class(agg) == ZVI_HANDLE_IW_FLOW_AGG && zvi::handle_subtype(agg) == 27)
            return zvi::raise(site, ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
    }
    return ZVI_SendFrameIw(t.chip, iw.tag, node, du, iw.ready, iw.port_mode, iw.port_value);
}

// FR channels send on a tail descriptor with buffers from a free buffer pool, so the tail stands
// in for the ring test of the other senders. A null tail means the channel cannot send.
ZV_status send_fr(const zvi::Site &site, const Target &t, ZV_data_unit *du)
{
    ZVI_channel_record *ch = t.channel;
    if (!ch || !ch->host.tx.fr_tail)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The first service that answers nonzero marks the channel as MFR and selects the other
    // sender. Both take the same arguments.
    ZV_U32 mfr = 0;
    zvi::host_rows::each<&ZVI_service_ops::mfr_channel>([&](auto fn) {
        mfr = fn(ch);
        return mfr == 0;
    });
    ZVI_channel_host_tx &tx = ch->host.tx;
    // The tail is passed twice, as the value to send on and by address so that the sender can
    // store the new tail in the channel record for the next frame.
    const ZV_status s = mfr ? ZVI_MfrSendFrameDirect(t.chip, tx.fr_tail, tx.fbp_pool, tx.fbp_fifo, du, 0, &tx.fr_tail)
                            : ZVI_SendFrameDirect(t.chip, tx.fr_tail, tx.fbp_pool, tx.fbp_fifo, du, 0, &tx.fr_tail);
    if (s != ZV_OK)
        return s;
    if (kick_mode(*ch) == ZVI_TX_KICK_FTD)
        return ZVI_ReissueFtdEnable(ch, t.handle);
    return ZV_OK;
}

// Returns the first nonzero answer of the services, or 0 when none has one. send_packet uses it
// only as yes or no.
ZV_U32 over_shaping_group(ZVI_channel_record *ch)
{
    ZV_U32 v = 0;
    zvi::host_rows::each<&ZVI_service_ops::packet_over_shaping_group>([&](auto fn) {
        v = fn(ch);
        return v == 0;
    });
    return v;
}

ZV_status send_packet(const zvi::Site &site, const Target &t, ZV_data_unit *du)
{
    // The order of the tests chooses the path: fast channels of the matching type leave first,
    // then HDLC passes the PPP mux check, then over-shaped channels leave, and only the remainder
    // uses the ring. Moving the mux check up would apply it to fast HDLC channels too.
    ZVI_channel_record *ch = t.channel;
    const ZV_U32 sub = zvi::handle_subtype(t.handle);
    const bool tx_class = zvi::handle_class(t.handle) == ZVI_HANDLE_TX_CHANNEL;
    /* A PTP domain's send names its channel by the handle alone. */
    const bool fast = ch ? ZVI_ChannelIsFastByRes(ch) != 0 : ZVI_ChannelIsFastByHandle(t.handle) != 0;
    if (tx_class && fast &&
        ((du->type == ZV_DATA_TYPE_ENET && sub == ZVI_CH_ENET) || (du->type == ZV_DATA_TYPE_HDLC && sub == ZVI_CH_HDLC)))
        return ZVI_HspiHostSend(t.handle, du, t.tag1, t.tag2);
    // The check needs the channel record, so it is skipped without one. When no service provides
    // it, the default ZV_OK lets the send continue.
    if (du->type == ZV_DATA_TYPE_HDLC && ch)
        if (ZV_status s = zvi::host_rows::call<&ZVI_service_ops::pppmux_check_l2_host_send>(ZV_status{ZV_OK}, t.handle, ch);
            s != ZV_OK)
            return s;
    if (ch && tx_class && over_shaping_group(ch))
        return ZVI_HspiHostSend(t.handle, du, t.tag1, t.tag2);
    // A null channel that did not leave through the fast path is stopped here, which is what makes
    // the uses of ch below valid.
    if (ZV_status s = require_ring(site, t); s != ZV_OK)
        return s;
    if (ZV_status s = ZVI_SendFrame(t.chip, ch->host.tx.ring, du, 0); s != ZV_OK)
        return s;
    if (kick_mode(*ch) == ZVI_TX_KICK_FTD)
        return ZVI_ReissueFtdEnable(ch, t.handle);
    return ZV_OK;
}

ZV_status type_dispatch(const zvi::Site &site, const Target &t, ZV_data_unit *du)
{
    switch (du->type) {
    case ZV_DATA_TYPE_AAL0:
    case ZV_DATA_TYPE_AAL0_OAM:
        return send_cells(site, t, du);
    case ZV_DATA_TYPE_AAL1:
        return send_buffers(site, t, du, false);
    case ZV_DATA_TYPE_AAL2_CPS: {
        if (ZV_status s = require_cid(site, t, true); s != ZV_OK)
            return s;
        // A direct ring has no caller-driven recovery in this path: finished entries are reclaimed
        // just before each send, so the free count is current when ZVI_SendBufferCopy tests it.
        ZVI_direct_ring *ring = t.cid->queue->direct;
        ring->protocol = t.cid->cid;
        ZVI_RecoverDirectBuffers(ring);
        if (ZV_status s = ZVI_SendBufferCopy(ring, du); s != ZV_OK)
            return s;
        return cid_notify(t.chip, *t.cid);
    }
    case ZV_DATA_TYPE_AAL2_SSSAR:
    case ZV_DATA_TYPE_AAL2_SSTED: {
        if (ZV_status s = require_cid(site, t, false); s != ZV_OK)
            return s;
        // Only a unit of two or more segments is tested: its last segment must carry at least
        // min_last bytes. With min_last 8, sizes 100 and 4 are refused, while a lone segment of 4
        // goes on. The test comes before placement, so a refusal leaves the ring unchanged.
        if (du->used >= 2) {
            const ZV_data_segment *last = du->segment;
            for (ZV_U32 i = 1; i < du->used; i++)
                last = last->next;
            if (last->size < t.cid->min_last)
                return zvi::raise(site, ZV_ERR_HST_INVALID_INPUT);
        }
        ZVI_host_ring *ring = t.cid->queue->ring;
        // Set before the send because the protocol hook called by ZVI_SendFrame is given the ring,
        // not the CID. The value belongs to this send and is written again each time.
        ring->protocol = t.cid->cid;
        if (ZV_status s = ZVI_SendFrame(t.chip, ring, du, 0); s != ZV_OK)
            return s;
        return cid_notify(t.chip, *t.cid);
    }
    case ZV_DATA_TYPE_AAL5:
        // The record decides whether the channel is fast when there is one; a PTP domain's send
        // has only the handle to go by.
        if (zvi::handle_class(t.handle) == ZVI_HANDLE_TX_CHANNEL && zvi::handle_subtype(t.handle) == ZVI_CH_AAL5 &&
            (t.channel ? ZVI_ChannelIsFastByRes(t.channel) : ZVI_ChannelIsFastByHandle(t.handle)))
            return ZVI_HspiHostSend(t.handle, du, t.tag1, t.tag2);
        return send_aal5(site, t, du, 0, false);
    case ZV_DATA_TYPE_ENET:
    case ZV_DATA_TYPE_HDLC:
        return send_packet(site, t, du);
    case ZV_DATA_TYPE_IW:
        return send_iw(site, t, du);
    case ZV_DATA_TYPE_TRANS:
        if (ZV_status s = require_ring(site, t); s != ZV_OK)
            return s;
        return ZVI_SendBuffer(t.chip, t.channel->host.tx.ring, du);
    case ZV_DATA_TYPE_FR:
        return send_fr(site, t, du);
    default:
        return zvi::raise(site, ZV_ERR_ZDRV);
    }
}

/* A channel's family sends itself where it has a sender; the others go by
   the data unit's type. */
ZV_status family_send(const zvi::Site &site, const Target &t, ZV_data_unit *du)
{
    // The family's sender gets the whole data unit before any type dispatch, so the ring checks,
    // kicks and re-enable rule of the senders above do not run for it. The tag words are 0 here,
    // since only a PTP domain fills them.
    const ZVI_channel_family *f = zvi::host_rows::channel_family(t.channel, zvi::handle_subtype(t.handle));
    if (!f || !f->host_send)
        return type_dispatch(site, t, du);
    const ZVI_channel_ref ref{t.chip, t.handle, zvi::handle_class(t.handle) == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u,
                              t.channel};
    return f->host_send(&ref, du, t.tag1, t.tag2);
}

/* The first n segments exist and carry data. */
bool segments_ok(const ZV_data_unit *du)
{
    // The null test precedes the step to next, so a chain shorter than du->used ends in false and
    // not in a null dereference. A unit with nothing used is true without a look at the segment
    // pointer.
    const ZV_data_segment *seg = du->segment;
    for (ZV_U32 i = 0; i < du->used; i++, seg = seg->next)
        if (!seg || !seg->data)
            return false;
    return true;
}

ZV_status host_send(const zvi::Site &site, ZV_handle handle, ZV_data_unit *du)
{
    // Everything starts empty: each class fills only what it knows, and the require functions of
    // the senders catch a data type that needs something the class did not supply.
    Target t{zvi::handle_chip(handle), handle, nullptr, nullptr, 0, 0};
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_RX_CHANNEL: {
        // Receive channels can be sent on only as IW host channels and only with IW data. Both are
        // checked before the record is looked up.
        if (zvi::handle_subtype(handle) != ZVI_CH_IW_HOST)
            return zvi::raise(site, ZV_ERR_HANDLE);
        if (du->type != ZV_DATA_TYPE_IW)
            return zvi::raise(site, ZV_ERR_HST_INVALID_INPUT);
        const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_RX_CHANNEL));
        t.channel = h ? zvi::find<zvi::slot::RxChannel>(h->chip, h->index) : nullptr;
        if (ZVI_ChannelHandleStale(t.channel, handle))
            return zvi::raise(site, ZV_ERR_HANDLE);
        if (!t.channel || !(t.channel->state & ZVI_CH_STATE_EXISTS))
            return zvi::raise(site, ZV_ERR_HST_INVALID_CHANNEL);
        return type_dispatch(site, t, du);
    }
    case ZVI_HANDLE_TX_CHANNEL: {
        const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
        t.channel = h ? zvi::find<zvi::slot::TxChannel>(h->chip, h->index) : nullptr;
        if (ZVI_ChannelHandleStale(t.channel, handle))
            return zvi::raise(site, ZV_ERR_HANDLE);
        if (!t.channel || !(t.channel->state & ZVI_CH_STATE_EXISTS))
            return zvi::raise(site, ZV_ERR_HST_INVALID_CHANNEL);
        return family_send(site, t, du);
    }
    case ZVI_HANDLE_TX_CID: {
        ZVI_host_cid *cid = nullptr;
        // The services are asked in turn until one returns a CID record for this index. A record
        // that exists but is not active is refused in the same way as none.
        zvi::host_rows::each<&ZVI_service_ops::aal2_tx_cid>([&](auto fn) {
            cid = fn(t.chip, zvi::handle_index(handle));
            return cid == nullptr;
        });
        if (!cid || !cid->active)
            return zvi::raise(site, ZV_ERR_HST_INVALID_CHANNEL);
        t.cid = cid;
        return type_dispatch(site, t, du);
    }
    case ZVI_HANDLE_MFR:
        return zvi::host_rows::call<&ZVI_service_ops::mfr_link_send>([&site] { return zvi::raise(site, ZV_ERR_HANDLE); },
                                                                handle, du);
    case ZVI_HANDLE_BONDING_LINK: {
        const ZVI_gbond_ops *g = zvi::find<zvi::slot::Gbond>(t.chip);
        if (!g)
            return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
        if (!g->link_send)
            return zvi::raise(site, ZV_ERR_ZDRV);
        return g->link_send(handle, du);
    }
    case ZVI_HANDLE_PTP_DOMAIN: {
        if (const ZVI_ptp_ops *p = zvi::find<zvi::slot::Ptp>(t.chip)) {
            if (!p->tx_adjust)
                return zvi::raise(site, ZV_ERR_ZDRV);
            // The operation returns either a channel handle or an error in the same word, hence
            // the test before it is used as a handle. It also fills the two tag words that
            // ZVI_HspiHostSend receives.
            const ZV_handle target = p->tx_adjust(handle, du, &t.tag1, &t.tag2);
            if (ZV_ERROR_P(target))
                return target;
            t.handle = target;
            t.chip = zvi::handle_chip(target);
        }
        // t.channel is still null here, so only the ENET, HDLC and AAL5 branches that go by the
        // handle to ZVI_HspiHostSend can succeed. The other types fail in their own checks.
        return type_dispatch(site, t, du);
    }
    case ZVI_HANDLE_LINK_AGGREGATION: {
        const ZVI_link_aggregation_ops *l = zvi::find<zvi::slot::LinkAggregation>(t.chip);
        if (!l)
            return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
        if (!l->send)
            return zvi::raise(site, ZV_ERR_ZDRV);
        return l->send(handle, du);
    }
    default:
        return zvi::raise(site, ZV_ERR_HANDLE);
    }
}

ZV_status host_recover(const zvi::Site &site, ZV_handle handle, ZV_data_unit *du)
{
    const ZV_U32 chip = zvi::handle_chip(handle);
    // Cleared first, so that every failure below reports no recovered segments instead of the
    // count the caller left in the unit.
    du->used = 0;
    if (du->segments == 0 || !du->segment)
        return zvi::raise(site, ZV_ERR_HST_INVALID_INPUT);
    if (zvi::handle_subtype(handle) == ZVI_CH_IW_HOST)
        return zvi::raise(site, ZV_ERR_HANDLE);
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_TX_CID: {
        if (zvi::handle_subtype(handle) == 3)
            return zvi::raise(site, ZV_ERR_HST_INVALID_CHANNEL);
        ZVI_host_cid *cid = nullptr;
        zvi::host_rows::each<&ZVI_service_ops::aal2_tx_cid>([&](auto fn) {
            cid = fn(chip, zvi::handle_index(handle));
            return cid == nullptr;
        });
        if (!cid)
            return zvi::raise(site, ZV_ERR_INUSE);
        if (!cid->active)
            return zvi::raise(site, ZV_ERR_HST_INVALID_CHANNEL);
        if (!cid->queue || !cid->queue->ring)
            return zvi::raise(site, ZV_ERR_ZDRV);
        cid->queue->ring->protocol = cid->cid;
        return ZVI_RecoverBuffers(cid->queue->ring, du);
    }
    case ZVI_HANDLE_BONDING_LINK: {
        const ZVI_gbond_ops *g = zvi::find<zvi::slot::Gbond>(chip);
        if (!g)
            return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
        if (!g->bd_block)
            return zvi::raise(site, ZV_ERR_ZDRV);
        ZVI_host_ring *ring = nullptr;
        // The ring comes back through the pointer, and an OK status alone does not prove that one
        // was set, so it is tested separately.
        if (ZV_status s = g->bd_block(handle, &ring); s != ZV_OK)
            return s;
        if (!ring)
            return zvi::raise(site, ZV_ERR_ZDRV);
        return ZVI_RecoverBuffers(ring, du);
    }
    case ZVI_HANDLE_TX_CHANNEL: {
        const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
        ZVI_channel_record *ch = h ? zvi::find<zvi::slot::TxChannel>(h->chip, h->index) : nullptr;
        if (!ch)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZVI_ChannelHandleStale(ch, handle))
            return zvi::raise(site, ZV_ERR_HANDLE);
        // FR channels send on a tail descriptor and not on this ring, so there is nothing to
        // recover for them here.
        if (!(ch->state & ZVI_CH_STATE_EXISTS) || zvi::handle_subtype(handle) == ZVI_CH_FR)
            return zvi::raise(site, ZV_ERR_HST_INVALID_CHANNEL);
        if (!ch->host.tx.ring)
            return zvi::raise(site, ZV_ERR_ZDRV);
        return ZVI_RecoverBuffers(ch->host.tx.ring, du);
    }
    default:
        return zvi::raise(site, ZV_ERR_HANDLE);
    }
}

} // namespace

extern "C" {

// Places one frame of du->used descriptors. All checks and the protocol hook run before the first
// write, so any error leaves the ring as it was. The first descriptor's control word goes last:
// the chip cannot start on the frame until every later descriptor is complete.
ZV_status ZVI_SendFrame(ZV_U32 chip, ZVI_host_ring *ring, ZV_data_unit *du, ZV_U32 flag)
{
    const ZV_U32 n = du->used;
    if (ring->free < n)
        return ZVI_ERROR(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU);
    SegmentPools pools(chip, *ring);
    if (ZV_status s = check_pools(ZVI_SITE, pools, du); s != ZV_OK)
        return s;
    if (n == 0)
        return ZV_OK;
    const ZV_U32 size = ring->size;
    const ZV_U32 put = ring->put;
    /* The frame's last descriptor: put + n - 1 wrapped (n <= free <= size). */
    const ZV_U32 last_j = put + n - 1 >= size ? put + n - 1 - size : put + n - 1;
    // These bits go into every descriptor of the frame, so the frame flag, when asked for, is on
    // all of them and not just the first.
    const ZV_U32 extra = ZVI_BD_READY | (flag ? ZVI_BD_FRAME_FLAG : 0u);

    /* The first and last words, built on the host and adjusted by the
       protocol's hook before anything is written (a one-descriptor frame's
       first is its last: its words are read once). */
    ZVI_bd_pair first{du->segment->size | (Control::load(bd_at(ring, put)) & ZVI_BD_RING_FLAG) | extra,
                      Protocol::load(bd_at(ring, put))};
    ZVI_bd_pair last{};
    if (n > 1) {
        const ZV_data_segment *last_seg = du->segment;
        for (ZV_U32 i = 1; i < n; i++)
            last_seg = last_seg->next;
        last = {last_seg->size | (Control::load(bd_at(ring, last_j)) & ZVI_BD_RING_FLAG) | extra,
                Protocol::load(bd_at(ring, last_j))};
    }
    // For a single segment the tail is the first pair itself, so the last mark and the caller's
    // upper control bits land in the one word that is written. The hook then gets the same pair
    // twice and must allow for that.
    ZVI_bd_pair *tail = n > 1 ? &last : &first;
    tail->control |= ZVI_BD_LAST | (du->control & 0xFFFF0000u);
    if (ZVI_tx_bd_adjust hook = ZVI_TxBdAdjust[du->type])
        if (ZV_status s = hook(&first, tail, du, ring); s != ZV_OK)
            return s;

    ZV_U32 j = put;
    const ZV_data_segment *seg = du->segment;
    for (ZV_U32 i = 0; i < n; i++, seg = seg->next) {
        const uintptr_t bd = bd_at(ring, j);
        const ZV_U32 buffer = bus_address(pools.of(seg), seg);
        Buffer::store(bd, buffer);
        // The shadow keeps what recovery needs to rebuild the host address: the pool, the
        // displacement and the bus address.
        ring->shadows[j] = {seg->pool, seg->displacement, buffer};
        // Middle descriptors may be marked ready at once, because the chip is held at the first
        // one. The fence makes the buffer word visible before the ready bit that hands it over.
        if (i != 0 && i != n - 1) {
            handover_fence();
            Control::store(bd, seg->size | (Control::load(bd) & ZVI_BD_RING_FLAG) | extra);
        }
        j = j + 1 == size ? 0 : j + 1;
    }
    if (n > 1) {
        handover_fence();
        Control::store(bd_at(ring, last_j), last.control);
        Protocol::store(bd_at(ring, last_j), last.protocol);
    }
    ring->put = (ZV_U16)j;
    Protocol::store(bd_at(ring, put), first.protocol);
    ring->free = (ZV_U16)(ring->free - n);
    // Without this fence the first control word could be seen before the words of the other
    // descriptors, and the chip would run into a frame that is only partly written.
    handover_fence();
    Control::store(bd_at(ring, put), first.control);
    return ZV_OK;
}

// Places each segment as an independent buffer. Each descriptor is handed over as soon as it is
// filled, so the chip may already work on the early ones while the loop goes on; there is no frame
// to hold back.
ZV_status ZVI_SendBuffer(ZV_U32 chip, ZVI_host_ring *ring, ZV_data_unit *du)
{
    const ZV_U32 n = du->used;
    if (ring->free < n)
        return ZVI_ERROR(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU);
    SegmentPools pools(chip, *ring);
    if (ZV_status s = check_pools(ZVI_SITE, pools, du); s != ZV_OK)
        return s;
    // Bits 8 to 15 of the control word give the interrupt interval in buffers; 0 asks for none.
    const ZV_U32 interval = (du->control >> 8) & 0xFFu;
    const ZV_U32 size = ring->size;
    ZV_U32 j = ring->put;
    const ZV_data_segment *seg = du->segment;
    for (ZV_U32 i = 0; i < n; i++, seg = seg->next) {
        const uintptr_t bd = bd_at(ring, j);
        const ZV_U32 buffer = bus_address(pools.of(seg), seg);
        Buffer::store(bd, buffer);
        ring->shadows[j] = {seg->pool, seg->displacement, buffer};
        // The mask drops the low half, so the old length cannot mix with the new size, and also
        // bits 30 and 27. The other upper bits of the descriptor are kept and the caller's upper
        // half is added.
        ZV_U32 control =
            seg->size | (Control::load(bd) & 0xB7FF0000u) | ZVI_BD_READY | (du->control & 0xFFFF0000u);
        // With 10 buffers and interval 4, buffers 0, 4 and 8 interrupt. With interval 10 or more
        // only buffer 0 would, so the last one, 9, is added.
        if (interval > 0 && (i % interval == 0 || (i == n - 1 && interval >= n)))
            control |= ZVI_BD_INTERRUPT;
        handover_fence();
        Control::store(bd, control);
        j = j + 1 == size ? 0 : j + 1;
    }
    ring->put = (ZV_U16)j;
    ring->free = (ZV_U16)(ring->free - n);
    return ZV_OK;
}

// Sends on a direct ring, whose entries have their storage in the entry pool. No bus address or
// shadow is written; the hook for the data type is given the entry and the segment before the
// entry is marked ready.
ZV_status ZVI_SendBufferCopy(ZVI_direct_ring *ring, ZV_data_unit *du)
{
    const ZV_U32 n = du->used;
    if (ring->free < n)
        return ZVI_ERROR(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU);
    const ZV_U32 stride = ring->entry_pool->entry_size;
    const ZV_data_segment *seg = du->segment;
    /* A CPS packet's length field says 1 to 64 bytes: anything else would go
       out with another length than it has. */
    for (ZV_U32 i = 0; i < n; i++, seg = seg->next) {
        if (seg->size == 0 || seg->size > ZVI_BDD_CPS_MAX)
            return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
        // The stride is compared with the header first because the subtraction is unsigned: a
        // stride below the header would wrap to a huge number and let every size through.
        if (stride < ZVI_BDD_CPS_HEADER || seg->size > stride - ZVI_BDD_CPS_HEADER)
            return ZVI_ERROR(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU);
    }
    const ZVI_tx_bdd_adjust hook = ZVI_TxBddAdjust[du->type];
    ZV_U32 j = ring->put;
    ZV_data_segment *s = du->segment;
    for (ZV_U32 i = 0; i < n; i++, s = s->next) {
        const uintptr_t entry = ring->entries + (uintptr_t)j * stride;
        if (hook)
            if (ZV_status st = hook(entry, du, s, ring); st != ZV_OK)
                return st;
        // The entry's old control word is kept except for its interrupt bit, and bit 31 of the
        // caller's word is masked out before the ready bit is set.
        const ZV_U32 control =
            (Control::load(entry) & ~ZVI_BD_INTERRUPT) | (du->control & 0x7FFF0000u) | ZVI_BD_READY;
        handover_fence();
        Control::store(entry, control);
        j = j + 1 == ring->size ? 0 : j + 1;
    }
    ring->put = (ZV_U16)j;
    ring->free = (ZV_U16)(ring->free - n);
    return ZV_OK;
}

// Advances over the entries the chip has given back, in ring order, and stops at the first that is
// still ready. With size 16 and free 10 at most 6 are examined; if 4 are done, free becomes 14 and
// recovery moves on by 4.
void ZVI_RecoverDirectBuffers(ZVI_direct_ring *ring)
{
    const ZV_U32 outstanding = (ZV_U32)ring->size - ring->free;
    const ZV_U32 stride = ring->entry_pool->entry_size;
    ZV_U32 r = ring->recovery, passed = 0;
    // The count is needed as well as the ready bit: entries that were never sent are not ready
    // either, and without the bound the walk would go on round an idle ring.
    while (passed < outstanding && !(Control::load(ring->entries + (uintptr_t)r * stride) & ZVI_BD_READY)) {
        r = r + 1 == ring->size ? 0 : r + 1;
        passed++;
    }
    ring->free = (ZV_U16)(ring->free + passed);
    ring->recovery = (ZV_U16)r;
}

// Returns finished buffers in the order they were sent, as many as the unit has segments for.
// Finding none finished is a success with du->used 0. Only pool, data and displacement of a
// segment are written.
ZV_status ZVI_RecoverBuffers(ZVI_host_ring *ring, ZV_data_unit *du)
{
    const ZV_U32 outstanding = (ZV_U32)ring->size - ring->free;
    const ZV_U32 limit = du->segments < outstanding ? du->segments : outstanding;
    ZV_U32 r = ring->recovery, taken = 0;
    // Starts from the previous value so that a call with nothing outstanding leaves last_control
    // unchanged.
    ZV_U32 examined = ring->last_control;
    ZV_status status = ZV_OK;
    PoolMemo pools(ZVI_PoolSlotGet, *ring);
    for (ZV_data_segment *seg = du->segment; taken < limit && seg; seg = seg->next) {
        const uintptr_t bd = bd_at(ring, r);
        const ZV_U32 control = Control::load(bd);
        examined = control;
        if (control & ZVI_BD_READY)
            break;
        const ZVI_bd_shadow &shadow = ring->shadows[r];
        const ZVI_npool *pool = pools.of(shadow.pool);
        // The walk stops at a buffer whose pool is gone, but the updates after the loop still run.
        // Those already taken are reported in du->used along with the error, and the ring stays at
        // the failing descriptor.
        if (!pool) {
            status = ZVI_ERROR(ZV_ERR_ZDRV);
            break;
        }
        /* The buffer word as the send wrote it: the chip gives a transmit
           descriptor back without touching it, so it is not read back. */
        const ZV_U32 start = shadow.buffer - (ZV_U32)shadow.displacement;
        seg->pool = shadow.pool;
        seg->data = reinterpret_cast<void *>(pool->host_offset + start);
        seg->displacement = 0;
        Buffer::store(bd, 0);
        r = r + 1 == ring->size ? 0 : r + 1;
        taken++;
    }
    ring->last_control = examined;
    du->used = (ZV_U16)taken;
    ring->free = (ZV_U16)(ring->free + taken);
    ring->recovery = (ZV_U16)r;
    return status;
}

ZV_status ZVI_ReissueCtdEnable(ZVI_channel_record *record, ZV_handle channel)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    /* A channel without CTDs (one its device schedules by FTD) has none to hand back. */
    if (!record->host.tx.ctd_list)
        return ZV_OK;
    // Only the first CTD of the list is enabled, unlike ctd_notify, which goes through them all.
    // When no service offers the enable, the result is ZV_OK.
    const ZV_U32 ctd = record->host.tx.ctd_list->offset;
    return zvi::host_rows::call<&ZVI_service_ops::ctd_tx_enable>(ZV_status{ZV_OK}, record, ZVI_MemoryMapGet(chip),
                                                            channel & 0xFFFFu, chip, ctd);
}

ZV_status ZVI_ReissueFtdEnable(ZVI_channel_record *record, ZV_handle channel)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    /* A channel that sends on its device's descriptor has none of its own to hand back. */
    const ZV_U32 ftd = record->ftd_set[ZVI_CH_FTD_PKT].ftd;
    if (!ftd_present(ftd))
        return ZV_OK;
    return zvi::host_rows::call<&ZVI_service_ops::ftd_tx_enable>(ZV_status{ZV_OK}, chip, ZVI_MemoryMapGet(chip), record,
                                                            ftd);
}

ZV_status ZV_HostSend(ZV_handle handle, ZV_data_unit *du)
{
    if (!du)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    // The arguments are tested before the registry call is opened, so a malformed unit is refused
    // and an empty one accepted whatever state the system is in.
    if (!segments_ok(du))
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    if (du->used == 0)
        return ZV_OK;
    if (du->segments < du->used)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    // The object must stay in scope until the send returns: host_send reads the registry and works
    // inside this call. A call that could not be opened carries the reason in its status.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    return host_send(ZVI_SITE, handle, du);
}

ZV_status ZV_HostRecover(ZV_handle handle, ZV_data_unit *du)
{
    if (!du)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    const ZV_data_segment *seg = du->segment;
    // The chain must really hold du->segments entries, because recovery fills up to that many. A
    // count of 0 passes this loop and is refused in host_recover.
    for (ZV_U32 i = 0; i < du->segments; i++, seg = seg->next)
        if (!seg)
            return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    return host_recover(ZVI_SITE, handle, du);
}

} // extern "C"
