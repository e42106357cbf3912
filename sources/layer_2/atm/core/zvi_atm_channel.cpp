// ATM channel creation: the protocol table, the checks every ATM channel
// shares, the receive lookup entry, the transmit descriptors and the give-back
// of a failed create (see zvi_atm_channel.h).
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_channel"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/core/zvi_atm_g999.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/aal/zvi_aal1.h"

#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_mq.h"
#include "core/zvi_port.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "core/zvi_names.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_mq.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "layer_2/atm/core/zvi_atm_switch.h"
#include "zdrv_atm_core.h"

namespace {

constexpr ZV_U32 kBypassVci = ZV_ATM_VCI_BYPASS;
// Bit 15 lies above the 12 bits of the widest ATM VPI, so the hash key of a cell bypass channel
// (0x8000 with VCI 0) cannot meet the key of an ordinary connection.
constexpr ZV_U32 kBypassVpi = 0x8000u;
// The VCIs that ATM reserves for the OAM flows of a virtual path; rx_lookup() lets only AAL0 and
// OAM channels receive on them.
constexpr ZV_U32 kOamVci3 = 3, kOamVci4 = 4;
// ZVI_AtmChannelCreate refuses a protocol with this mark before it asks for the feature, so the
// mark itself is not passed to the feature check.
constexpr ZV_U32 kNoFeature = 0xFFFFFFFFu;

/* The firmware feature of each protocol; kNoFeature: not a protocol. */
constexpr ZV_U32 kFeature[ZVI_ATM_PROTOCOLS] = {
    ZVI_ATM_FEATURE_AAL0,        14,         15,         kNoFeature, kNoFeature, ZVI_ATM_FEATURE_AAL5,
    kNoFeature,                  kNoFeature, kNoFeature, kNoFeature, 133,        132,
    kNoFeature,                  kNoFeature, ZVI_ATM_FEATURE_CELL_SWITCH, ZVI_ATM_FEATURE_CELL_SWITCH,
    ZVI_ATM_FEATURE_OAM,         83,         ZVI_ATM_FEATURE_AAL0, ZVI_ATM_FEATURE_AAL0,
};

/* The chip's contexts and parameter record, made on the first create. */
ZVI_atm_channels *channels_of(ZV_U32 chip, ZVI_atm_record *atm)
{
    // The pointer is kept in the ATM record, so later calls return the same block. After a failed
    // allocation it is still null: the caller gets null and the next create tries again.
    if (!atm->ch_params)
        atm->ch_params = ZVI_AtmHostAlloc(chip, 1, sizeof(ZVI_atm_channels));
    return static_cast<ZVI_atm_channels *>(atm->ch_params);
}

/* The context array of a direction, sized by the direction's channel block. */
ZVI_atm_channel *contexts_of(ZV_U32 chip, ZVI_atm_record *atm, ZV_U32 tx)
{
    ZVI_atm_channels *all = channels_of(chip, atm);
    if (!all)
        return nullptr;
    // The two directions are allocated separately, each on its first use. A missing or empty
    // channel block gives null and leaves the slot unset, so a later call looks again.
    if (!all->context[tx]) {
        const zvi::ChipContext c = zvi::ChipContext::of(chip);
        const ZVI_channel_block *block = tx ? c.find<zvi::slot::TxChannels>() : c.find<zvi::slot::RxChannels>();
        if (!block || block->count == 0)
            return nullptr;
        all->context[tx] = static_cast<ZVI_atm_channel *>(ZVI_AtmHostAlloc(chip, block->count, sizeof(ZVI_atm_channel)));
        // The count is set only once the array exists; the readers use it as the bound of the
        // index, so it must not be nonzero beside a null array.
        if (all->context[tx])
            all->count[tx] = block->count;
    }
    return all->context[tx];
}

/* What a create took; give_back() returns it (invariant 2). */
struct Undo {
    // Must be set before give_back() is called, which dereferences it without a check.
    ZVI_atm_create *c = nullptr;
    bool lookup = false; /* a hash entry inserted here */
    // The key as it was inserted, which can differ from the configured pair: a bypass channel is
    // stored with VCI 0.
    ZV_U32 vpi = 0, vci = 0;

    /* The create answers its own failure. A chip resource the creator took
       that the chip refuses to take back (a put refused) is raised where it
       was refused; everything else still goes back. */
    ZV_status give_back(ZV_status s)
    {
        // Null when the create failed before ZVI_AtmChannelAllocate reached the context; the steps
        // below that need it are skipped then. The steps that read the context or the record's
        // handle come first, the clearing and the freeing of the handle last.
        ZVI_atm_channel *ctx = c->context;
        (void)ZVI_AtmSwitchGiveBack(c);
        // The AAL2 and AAL1 state is found by the channel index in the record's handle, so it has
        // to go back while that handle still belongs to this create.
        if ((c->protocol == ZVI_ATM_PROTO_AAL2 || c->protocol == ZVI_ATM_PROTO_AAL2_SW ||
             c->protocol == ZVI_ATM_PROTO_AAL2_SSSAR) && c->record)
            (void)ZVI_Aal2ChannelGiveBack(c->chip, c->direction, zvi::handle_index(c->record->handle));
        if (c->protocol == ZVI_ATM_PROTO_AAL1 && c->record)
            ZVI_Aal1ChannelGiveBack(c->chip, c->direction, zvi::handle_index(c->record->handle));
        // The same key as at the insert, otherwise the entry would stay in the table and a retry
        // of the create would find the connection taken.
        if (lookup && c->device)
            (void)ZVI_AtmLookupHashRemove(c->device, vpi, 0, vci & 0xFFFFu, 0);
        if (ctx) {
            // The record points at this context's FMU part only if the G.999 transmit side was
            // attached; the check keeps the delete from running for a channel that never got that
            // far.
            if (c->record && c->record->fmu == &ctx->fmu)
                (void)ZVI_AtmG999TxDelete(ctx->handle, ctx, c->record);
            ZVI_AtmMqCreateGiveBack(c);
            ZVI_AtmChannelFtdGiveBack(c);
            ZVI_atm_desc_list &ctds = c->atm->ctd[ZVI_ATM_CTD_32];
            // Returns whatever the create had linked so far, from none to the full chain. The next
            // link is read before the push, because the node belongs to the free list afterwards.
            while (ZVI_atm_desc_node *n = ctx->ctd_list) {
                ctx->ctd_list = n->next;
                ZVI_AtmDescPush(&ctds, n);
            }
            if (ctx->qtd)
                ZVI_AtmDescPush(&c->atm->qtd, ctx->qtd);
            ZVI_AtmChannelFtdRelease(c->chip, c->record, ctx);
            // The ring and the interworking buffer are released through pointers in the context,
            // so both come before the memset.
            if (ctx->ring.tx)
                (void)ZVI_IndRingDelete(&ctx->ring, ctx->tx ? ZVI_RING_TX : ZVI_RING_RX);
            if (ctx->iw_buffer)
                (void)ZVI_BdFreeToFbp(c->chip, ctx->iw_buffer, nullptr);
            // Clears in_use as well, so ZVI_AtmRxVcHeld passes over the slot and the failed
            // channel's VPI/VCI can be used again.
            memset(ctx, 0, sizeof *ctx);
        }
        // Puts back the 32 bytes saved by ZVI_AtmChannelAllocate, which a creator may have
        // overwritten. The entry is null when no copy was taken, and then nothing is written.
        if (c->entry)
            for (ZV_U32 k = 0; k < 8; k++)
                zvl_be_store32(c->entry + 4u * k, c->saved_entry[k]);
        // Last, since the handle names the slot: once it is freed another create can get the same
        // record. The host pointers are cleared first because they point at a ring and CTDs that
        // have already gone back.
        if (c->record) {
            (void)zvi::names::drop_all(c->chip, zvi::names::of_handle(c->record->handle));
            c->record->host.tx.ring = nullptr;
            c->record->host.tx.ctd_list = nullptr;
            c->record->host_io.ring = 0;
            (void)ZVI_ChannelHandleFree(c->record->handle);
        }
        return s;
    }
};

/* The three queue-node bytes of the parameters and the record part the
   creators read. */
ZV_status queue_node(ZVI_atm_create &c, ZV_handle qnode)
{
    // Runs before any channel is allocated, so its errors need no undo. The node must be in use,
    // not merely have a record.
    const ZVI_qnode_record *n = ZVI_RegistryQnodeGet(qnode);
    if (!n || !(n->in_use & ZVI_QNODE_IN_USE))
        return ZVI_ERROR(ZV_ERR_QNODE);
    ZVI_atm_ch_params &p = *c.params;
    // Each case fills just the buses its kind of node has. The others stay 0, because the create
    // cleared the parameters shortly before.
    switch (c.qnode_kind) {
    case ZVI_QNODE_KIND_HOST:
        p.descriptor_bus = n->body.host.ring_bus;
        p.buffer_bus = n->body.host.buffer_bus;
        p.qnode_option = n->body.host.flag;
        break;
    case ZVI_QNODE_KIND_CES:
        p.descriptor_bus = n->body.ces.bd_bus;
        p.buffer_bus = n->body.ces.buffer_bus;
        p.qnode_option = n->body.ces.attribute;
        break;
    case ZVI_QNODE_KIND_IW: {
        // An interworking node has no descriptor bus of its own: the descriptor bus is the one
        // behind the FBP virtual bus, and the buffer bus is that of the node's pool. A missing map
        // or pool gives bus 0 rather than an error.
        const ZVI_memory_map *map = ZVI_MemoryMapGet(c.chip);
        p.descriptor_bus = map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP) : 0;
        p.buffer_bus = n->pool ? n->pool->bus : 0;
        p.qnode_option = n->body.iw.flag;
        break;
    }
    case ZVI_QNODE_KIND_ATM_SWITCHING:
        p.buffer_bus = n->body.atmsw.bus;
        p.qnode_option = n->body.atmsw.third;
        break;
    case ZVI_QNODE_KIND_AAL2_CID:
        p.descriptor_bus = n->body.cid.bus;
        p.qnode_option = n->body.cid.third;
        break;
    case ZVI_QNODE_KIND_TWO_POOL:
        // Of the two-pool nodes only mode 2 can serve an ATM channel; the others are refused
        // before their body is read any further.
        if (n->body.two_pool.mode != 2)
            return ZVI_ERROR(ZV_ERR_QNODE);
        p.buffer_bus = n->body.two_pool.bus;
        break;
    default:
        return ZV_OK;
    }
    // Stored only after the kind has been accepted; the default case above returns without setting
    // it.
    c.qnode = n;
    return ZV_OK;
}

/* An AAL0 transmit configuration as the AAL5 record of a packet-scheduled device's channel. */
ZV_ch_aal5 aal5_of(const ZV_ch_aal0 &a)
{
    // Starts from zero, so AAL5 fields without an AAL0 counterpart have a defined value of 0.
    ZV_ch_aal5 r{};
    r.vpi = a.vpi;
    r.vci = static_cast<ZV_U16>(a.vci);
    r.interrupt_mode = a.interrupt;
    r.iw_mode = a.iw_mode;
    r.stats_mode = a.stats_mode;
    r.mode_bit = a.mode_bit;
    r.pq_block = a.pq_block;
    r.pq_index = a.pq_index;
    r.shaping_type = a.shaping_type;
    r.shaping = a.shaping;
    r.hier_group = a.hier_group;
    // An ATM cell carries 48 payload bytes, so 4 cells per buffer become a limit of 192 bytes. The
    // field has 16 bits: 1365 cells (65520 bytes) is the largest count that fits.
    r.max_sdu = static_cast<ZV_U16>(a.cells_per_buffer * 48u);
    r.ras_timestamp = a.ras_timeout_enable;
    r.tq = a.tq;
    r.calendar_selector = a.calendar_selector;
    r.mq_weight = a.mq_weight;
    r.mq_queue = a.mq_queue;
    r.mq_block = a.mq_block;
    r.mq_shaping = a.mq_shaping;
    return r;
}

/* The VCI of a lookup key: a bypass channel's is 0. */
ZV_U32 key_vci(ZV_U32 vci) { return vci == kBypassVci ? 0u : vci & 0xFFFFu; }

/* The receive lookup entry of a new channel (the enable writes its value). */
ZV_status rx_lookup(ZVI_atm_create &c, Undo &undo, const void *config)
{
    // Checks the VCI first, then reserves the key in the way the device's lookup mode asks for.
    // Needs c.context, so it runs after the creator. An error may come after the hash insert; the
    // caller then has to call undo.give_back().
    ZVI_atm_ch_params &p = *c.params;
    ZVI_atm_device &d = *c.device;
    const ZV_U32 proto = c.protocol;
    // VCIs 3 and 4 carry OAM cells, which are single cells and not AAL frames, so a channel that
    // reassembles or switches cannot claim them.
    if ((p.vci == kOamVci3 || p.vci == kOamVci4) && proto != ZVI_ATM_PROTO_AAL0 && proto != ZVI_ATM_PROTO_OAM)
        return ZVI_ERROR(ZV_ERR_PROTOCOL_INCOMPATIBLE_WITH_VCI);
    // Checked for every lookup mode, ahead of the mode switch; the hash case tests it once more
    // before it changes the key.
    if (p.vci == kBypassVci && d.bypass_lookup != 1)
        return ZVI_ERROR(ZV_ERR_BYPASS_LOOKUP_MODE_DISABLED);
    const bool cells = proto == ZVI_ATM_PROTO_AAL0 || proto == ZVI_ATM_PROTO_CELL_SWITCH;
    // A channel for a whole virtual path takes no per-VCI key. It needs the device's VP lookup and
    // skips both the mode switch and the duplicate check.
    if (cells && p.vci == ZVI_ATM_VP_LEVEL) {
        if (d.vp_lookup != 1)
            return ZVI_ERROR(ZV_ERR_VP_LOOKUP_MODE_DISABLED);
    } else if (proto != ZVI_ATM_PROTO_AAL0_GROUP) {
        switch (d.lookup_mode) {
        case ZVI_ATM_LOOKUP_TABLE:
            // Table mode only checks the ranges and inserts nothing, so the scan for a held
            // VPI/VCI is what stops a second channel on the same connection, and there is no entry
            // to undo.
            if (ZV_status s = ZVI_AtmLookupTableValidate(&d, p.vpi, p.vci); ZV_ERROR_P(s))
                return s;
            if (ZVI_AtmRxVcHeld(c.chip, &d, p.vpi, p.vci, c.context))
                return ZVI_ERROR(ZV_ERR_CH_ALREADY_CREATED);
            break;
        case ZVI_ATM_LOOKUP_HASH: {
            ZV_U32 vpi = p.vpi, vci = p.vci;
            if (p.vci == kBypassVci) {
                if (d.bypass_lookup != 1)
                    return ZVI_ERROR(ZV_ERR_BYPASS_LOOKUP_MODE_DISABLED);
                // The parameter is changed too, not just the local copy: the create later stores
                // p.vpi in the context, and the next duplicate check compares against that. An
                // AAL0 bypass channel thus ends with VPI 0x8000, while an AAL5 one keeps its
                // configured VPI.
                if (cells)
                    vpi = p.vpi = kBypassVpi;
                vci = 0;
            }
            // p.vci is passed although the key's VCI may be 0 by now; the scan folds the bypass
            // VCI to 0 on both sides, so the outcome is the same.
            if (ZVI_AtmRxVcHeld(c.chip, &d, vpi, p.vci, c.context))
                return ZVI_ERROR(ZV_ERR_CH_ALREADY_CREATED);
            // Inserted with ZVI_ATM_NO_CHANNEL: the key is reserved now, but names no channel
            // until the enable.
            if (ZV_status s = ZVI_AtmLookupHashInsert(&d, vpi, vci & 0xFFFFu, 0, 0, ZVI_ATM_NO_CHANNEL, 0, 0, 0);
                ZV_ERROR_P(s))
                return s;
            // Recorded directly after the insert, so that each later failure of the create removes
            // the entry again.
            undo.lookup = true, undo.vpi = vpi, undo.vci = vci;
            c.context->lookup_inserted = 1;
            break;
        }
        case ZVI_ATM_LOOKUP_DIRECT:
            break;
        // No entry is made here; the value from the configuration is kept in the context for later
        // use.
        case ZVI_ATM_LOOKUP_DIRECT_VALUE:
            c.context->lookup_value = p.lookup_value;
            break;
        default:
            return ZVI_ERROR(ZV_ERR_BAD_LOOKUP_MODE);
        }
    }
    c.context->rx_word = 0;
    // Only an AAL5 configuration may be read as ZV_ch_aal5, so the protocol is tested before the
    // cast. Time-stamps need the chip-wide mode as well; a refusal here can follow a hash insert
    // and relies on the undo.
    if (proto == ZVI_ATM_PROTO_AAL5 && static_cast<const ZV_ch_aal5 *>(config)->ras_timestamp) {
        if (!(c.atm->modes & ZVI_ATM_MODE_RX_TIMESTAMP))
            return ZVI_ERROR(ZV_ERR_ATM_MODES_TIMESTAMP_DISABLE);
    }
    return ZV_OK;
}

/* Receive channels that take no lookup entry of their own: the device's
   turnaround channel (it is named in the device record) and an OAM channel
   on VCI 0 (its cells come through the OAM path). An entry for them would
   steer the cells of VPI/0 to them, and a table-lookup device would refuse
   them outside its ranges. */
bool needs_no_lookup(ZV_U32 requested, const ZVI_atm_ch_params &p)
{
    // Takes the protocol as requested, since the switch creator may replace c.protocol and a
    // turnaround channel could then no longer be told apart.
    return requested == ZVI_ATM_PROTO_TURNAROUND || (requested == ZVI_ATM_PROTO_OAM && p.vci == 0);
}

/* The channel starts without an OTCT entry; the shadow keeps its first CTD for OAM generation. */
ZV_status oam_shadow(ZVI_atm_create *c)
{
    // Must run once the CTD list is complete, because the shadow stores the offset of its head.
    // For UBR+ that head is the second CTD, which is put in front of the main one. A refused
    // shadow write does not fail the create.
    ZVI_atm_channel &ctx = *c->context;
    ctx.oam_tx_entry = ZVI_ATM_NO_OAM_ENTRY;
    if (ZVI_oam_fm_record *oam = ZVI_OamFmRecord(c->chip); oam && oam->shadow.host && ctx.ctd_list)
        (void)ZVI_OamFmOtctShadowSetCtd(oam, c->params->index, c->atm->ctd_bus, c->params->mq ? 1u : 0u,
                                        ctx.ctd_list->offset);
    return ZV_OK;
}

} // namespace

extern "C" {

// An IMA or bonding group counts as a port of its own and gives the group's index; any other
// device gives the index of its port. The create packs the result into an 18-bit field of the
// record's state.
ZV_U32 ZVI_AtmChannelPortId(const ZVI_atm_device *device)
{
    const ZV_U32 cls = zvi::handle_class(device->head.device.handle);
    if (cls == ZVI_HANDLE_IMA_GROUP || cls == ZVI_HANDLE_BONDING_GROUP)
        return zvi::handle_index(device->head.device.handle);
    return zvi::handle_index(device->head.device.port);
}

ZV_U32 ZVI_AtmDeviceIwBackground(ZV_U32 chip, const ZVI_atm_device *device)
{
    // The mark comes from the device itself for an IMA group, otherwise from the record of its UPI
    // or TDI port. A missing device or port record reads as 0.
    if (!device)
        return 0;
    if (zvi::handle_class(device->head.device.handle) == ZVI_HANDLE_IMA_GROUP)
        return device->iw_bkgnd ? 1u : 0u;
    if (device->port_kind == ZVI_ATM_PORT_KIND_UPI) {
        const ZVI_upi_port_record *p = device->port_index < ZVI_UPI_PORTS
                                           ? zvi::port_record<ZVI_upi_port_record>(chip, device->port_index)
                                           : nullptr;
        return p && p->iw_bkgnd ? 1u : 0u;
    }
    const ZVI_tdi_port_record *p = ZVI_TdiPortRecord(chip, zvi::handle_index(device->head.device.port));
    return p && p->iw_bkgnd ? 1u : 0u;
}

// Scans the receive contexts of the chip for another live channel of this device on the same
// VPI/VCI and returns 1 if there is one. It works from the host contexts, so it also serves table
// mode, where no key is inserted.
ZV_U32 ZVI_AtmRxVcHeld(ZV_U32 chip, const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci,
                       const ZVI_atm_channel *self)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const auto *all = atm ? static_cast<const ZVI_atm_channels *>(atm->ch_params) : nullptr;
    // A VP-level request conflicts with nothing here, and before the first receive create there is
    // no array to scan.
    if (!device || !all || !all->context[0] || vci == ZVI_ATM_VP_LEVEL)
        return 0;
    for (ZV_U32 i = 0; i < all->count[0]; i++) {
        const ZVI_atm_channel &x = all->context[0][i];
        // The stored VPI has 16 bits, so the argument is cut to match. A bypass channel and one on
        // VCI 0 with the same VPI count as equal, as both would use the key VPI/0.
        if (!x.in_use || &x == self || x.vpi != (vpi & 0xFFFFu) || key_vci(x.vci) != key_vci(vci))
            continue;
        const bool cells = x.protocol == ZVI_ATM_PROTO_AAL0 || x.protocol == ZVI_ATM_PROTO_CELL_SWITCH;
        // Leaves out channels that hold no key of their own, matching the cases in which the
        // create skips the entry. Without this an OAM channel on VCI 0 would block a bypass
        // channel of the same VPI.
        if (x.protocol == ZVI_ATM_PROTO_AAL0_GROUP || (cells && x.vci == ZVI_ATM_VP_LEVEL) ||
            (x.protocol == ZVI_ATM_PROTO_OAM && x.vci == 0) || device->turnaround_channel == x.handle)
            continue;
        // The same VPI/VCI on another device is no conflict. The handle is resolved last, only for
        // contexts whose key already matches.
        if (ZVI_AtmDeviceOfHandle(chip, x.device) == device)
            return 1;
    }
    return 0;
}

// Checks the handle's class, chip and index, but not whether the channel exists: a slot with
// in_use 0 gives a pointer too. Unlike contexts_of() it allocates nothing and returns null before
// the first create of the direction.
ZVI_atm_channel *ZVI_AtmChannelContext(ZV_handle channel)
{
    const ZV_U32 cls = zvi::handle_class(channel);
    if (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL)
        return nullptr;
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return nullptr;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !atm->ch_params)
        return nullptr;
    const auto *all = static_cast<const ZVI_atm_channels *>(atm->ch_params);
    const ZV_U32 tx = cls == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u;
    const ZV_U32 index = zvi::handle_index(channel);
    if (!all->context[tx] || index >= all->count[tx])
        return nullptr;
    return &all->context[tx][index];
}

// Only mode 3 sets the over-group bit; other modes leave the word as it is and do not clear a bit
// set earlier.
void ZVI_AtmChannelSetFmuMode(ZVI_atm_channel *context, ZV_U32 mode)
{
    if (context && mode == 3)
        context->protocol_word |= ZVI_ATM_PW_OVER_GROUP;
}

// The mode is ORed in from bit 4 up, onto a word that the allocation cleared. Earlier bits stay:
// mode 1 followed by mode 2 reads as 3.
void ZVI_AtmChannelSetFmuChannelMode(ZVI_atm_channel *context, ZV_U32 mode)
{
    if (context)
        context->protocol_word |= mode << 4;
}

ZV_U32 ZVI_AtmChannelOverShapingGroup(const ZVI_atm_channel *context)
{
    return context && (context->protocol_word & ZVI_ATM_PW_OVER_GROUP) ? 1u : 0u;
}

/* The ATM context whose FMU part `fmu` is; NULL for any other. */
static ZVI_atm_channel *context_of_fmu(ZVI_fmu_channel *fmu)
{
    // The handle alone does not prove that the part belongs to an ATM channel, so the address must
    // also be that of the context's own fmu member.
    ZVI_atm_channel *ctx = fmu ? ZVI_AtmChannelContext(fmu->handle) : nullptr;
    return ctx && &ctx->fmu == fmu ? ctx : nullptr;
}

// Any other FMU part gives a null context, which the setter ignores, so the call has no effect
// then.
void ZVI_AtmFmuModeSet(ZVI_fmu_channel *fmu, ZV_U32 mode) { ZVI_AtmChannelSetFmuMode(context_of_fmu(fmu), mode); }

void ZVI_AtmFmuChannelModeSet(ZVI_fmu_channel *fmu, ZV_U32 mode)
{
    ZVI_AtmChannelSetFmuChannelMode(context_of_fmu(fmu), mode);
}

// Takes a channel handle by one of three routes, then saves the old parameter entry and prepares
// the record and the context for the creator. A nonzero mq or pq matters for transmit only; a
// receive channel goes through ZVI_ChannelAllocate whatever they hold.
ZV_status ZVI_AtmChannelAllocate(ZVI_atm_create *c, ZV_handle pq, ZV_U32 pq_index, ZV_handle mq)
{
    ZVI_channel_block *block = nullptr;
    ZV_handle h;
    const bool multi_queue = mq != 0 && c->direction == 1;
    /* A multi-queue block wins over a priority-queue block: the channel is
       the queue of its level (the parameters' queue number) in the block. */
    if (multi_queue)
        h = zvi::module_call<&ZVI_service_ops::iw_mq_ch_allocate>(
            zvi::unconfigured(ZVI_SITE, "ZVI_IwMQChAllocate", ZV_ERR_MQ_NOT_SUPPORTED), mq,
            ZV_U32{c->params->mq_queue}, c->chip, c->protocol, c->device_handle, &block);
    else if (pq != 0 && c->direction == 1)
        h = zvi::module_call<&ZVI_service_ops::iw_pq_ch_allocate>(
            zvi::unconfigured(ZVI_SITE, "ZVI_IwPQChAllocate", ZV_ERR_UNIMPLEMENTED), pq, pq_index, c->chip,
            c->protocol, c->device_handle, &block);
    else
        h = ZVI_ChannelAllocate(c->device_handle, ZVI_CH_HIER_NONE, static_cast<ZV_U16>(c->direction),
                                static_cast<ZV_U16>(c->protocol), &block);
    // The return value carries either a handle or an error code, so it is tested before any index
    // is taken from it.
    c->params->handle = h;
    if (ZV_ERROR_P(h))
        return h;
    const ZV_U32 index = zvi::handle_index(h);
    c->params->index = index;
    if (!block || !block->slots || index >= block->count)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // On failure the handle is freed right here: c->record is not set yet, and give_back() frees
    // only a handle that it finds through the record.
    ZVI_atm_channel *contexts = contexts_of(c->chip, c->atm, c->direction);
    if (!contexts || index >= static_cast<ZVI_atm_channels *>(c->atm->ch_params)->count[c->direction]) {
        (void)ZVI_ChannelHandleFree(h);
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    /* The parameter entry as it was, for a create that fails later: R
       receive entries, T + 1 - F transmit entries. */
    const ZVI_atm_table &table = c->direction ? c->atm->tcpt : c->atm->rcpt;
    const ZV_U32 entries = c->direction ? c->atm->tx_channels + 1u - c->atm->no_tcpt : c->atm->rx_channels;
    // An index without a parameter entry leaves c->entry null, and the undo then restores nothing.
    if (table.host && index < entries) {
        c->entry = table.host + uintptr_t{index} * zvi::atm_cpt::kEntryBytes;
        for (ZV_U32 k = 0; k < 8; k++)
            c->saved_entry[k] = zvl_be_load32(c->entry + 4u * k);
    }
    // From here on give_back() can free the channel through the record. The slot may have served
    // another channel, so its old ring and CTD pointers are dropped before anything can follow
    // them.
    c->record = &block->slots[index].record;
    c->record->handle = h;
    c->record->host.tx.ring = nullptr;
    c->record->host.tx.ctd_list = nullptr;
    c->record->host.tx.ctd_bit = 0;
    c->record->host_io.ring = 0;
    c->context = &contexts[index];
    // A reused slot starts from zero. Later code depends on it: the protocol word is built up with
    // ORs, and the undo releases every nonzero pointer it finds.
    memset(c->context, 0, sizeof *c->context);
    c->context->tx = static_cast<ZV_U8>(c->direction);
    c->context->handle = h;
    // Later steps take a nonzero p.mq to mean a multi-queue channel, so a receive channel gets 0
    // even if an mq was passed.
    c->params->mq = multi_queue ? mq : 0;
    if (multi_queue) {
        /* The kind decides how the creators' entries carry the weight and the header. */
        ZVI_mq_block *b = nullptr;
        // The record and the context are already set, so this failure can be undone in full by
        // give_back().
        if (!ZVI_AtmMqState(c->chip, mq, &b) || !b)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        c->context->mq = mq;
        c->context->mq_queue = c->params->mq_queue;
        c->context->mq_kind = b->mq_type;
        // 0 for a DRR block, 1 for any other kind.
        c->context->mq_sched_mode = b->mq_type != ZVI_MQ_KIND_DRR ? 1 : 0;
    }
    return ZV_OK;
}

// Checks the arguments, resolves the device, fills the shared parameters and calls the protocol's
// creator; then adds the receive lookup or the transmit descriptors and completes the host record.
// Failures before the creator return directly, as no channel exists yet; those after it go through
// Undo.
ZV_status ZVI_AtmChannelCreate(ZV_handle *handle_out, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                               ZV_U32 direction, ZV_U32 protocol, void *config)
{
    if (!handle_out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = zvi::handle_chip(device);
    /* 1. The protocol, its feature, the configuration. */
    if (protocol >= ZVI_ATM_PROTOCOLS || kFeature[protocol] == kNoFeature)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    if (!ZVI_DpsFeatureCheckStatus(chip, 4, device, kFeature[protocol]))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (protocol == ZVI_ATM_PROTO_NONE)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The direction indexes the two-element context and count arrays, so it must be 0 (receive) or
    // 1 (transmit).
    if (direction > 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 2. The queue node's kind. */
    const ZV_U32 kind = zvi::handle_subtype(qnode);
    // An interworking node is accepted for transmit only; the other kinds serve both directions as
    // far as this check goes.
    const bool kind_ok = kind == ZVI_QNODE_KIND_HOST || kind == ZVI_QNODE_KIND_ATM_SWITCHING ||
                         kind == ZVI_QNODE_KIND_AAL2_CID || kind == ZVI_QNODE_KIND_TWO_POOL ||
                         kind == ZVI_QNODE_KIND_CES || (kind == ZVI_QNODE_KIND_IW && direction == 1);
    if (!kind_ok)
        return ZVI_ERROR(ZV_ERR_QNODE);
    /* 3. */
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 4. The device: an ATM device of a device entry, or a G.999 device
       (directly or as the owner of an FMU L2 shaping group). */
    const ZV_U32 cls = zvi::handle_class(device);
    const zvi::ChipContext cc = zvi::ChipContext::of(chip);
    const bool g999 = cls == ZVI_HANDLE_SHAPING_GROUP || cls == ZVI_HANDLE_DEVICE_2;
    ZVI_atm_g999_target target{};
    ZVI_atm_device *dev = nullptr;
    ZV_handle port = 0;
    if (g999) {
        if (ZV_status s = ZVI_AtmG999Target(device, direction, protocol, config, &target); ZV_ERROR_P(s))
            return s;
        dev = ZVI_AtmG999Device(chip, target.device, 1);
        if (!dev)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        port = dev->head.device.port;
    } else {
        if (cls != ZVI_HANDLE_DEVICE && cls != ZVI_HANDLE_BONDING_GROUP && cls != ZVI_HANDLE_IMA_GROUP)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 dev_index = zvi::handle_index(device);
        ZVI_device_record *head = cc.find<zvi::slot::Device>(dev_index);
        // The type has to be known as ATM before the record is taken as a ZVI_atm_device below;
        // for another family that view would read foreign fields.
        if (!head || !(cc.entry(dev_index).state & ZVI_DEVICE_STATE_RECORD) || !ZVI_AtmDeviceType(head->type))
            return ZVI_ERROR(ZV_ERR_DEVICE);
        dev = zvi::device_record<ZVI_atm_device>(head);
        port = head->port;
    }
    /* 5. */
    ZVI_atm_channels *all = channels_of(chip, atm);
    if (!all)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // There is one parameter record per chip, reused by each create. Its values last until the
    // next create on the chip, so two creates on one chip must not overlap.
    ZVI_atm_ch_params &p = all->params;
    p = ZVI_atm_ch_params{};
    p.protocol = protocol;

    ZVI_atm_create c{};
    c.chip = chip;
    c.atm = atm;
    c.device = dev;
    /* A G.999 stream's channels are records of its main device. */
    c.device_handle = g999 ? target.main : device;
    c.port = port;
    c.port_id = ZVI_AtmChannelPortId(dev);
    c.direction = direction;
    c.protocol = protocol;
    c.option = 0;
    // Chooses between FTDs (packet) and CTDs for the transmit side. A G.999 device has its own
    // path and always gets 0.
    c.packet = !g999 && dev->shaping_mode == ZVI_ATM_SHAPING_PACKET ? 1 : 0;
    c.multi_priority = g999 ? 0 : dev->multi_priority_ftd;
    c.g999 = g999 ? 1 : 0;
    c.qnode_kind = kind;
    c.qnode_handle = qnode;
    c.params = &p;

    /* 6. AAL0 transmit on a packet-scheduled or G.999 device: an AAL5
       channel (the G.999 one's cells come from an interworking queue). */
    ZV_ch_aal5 converted{};
    if (protocol == ZVI_ATM_PROTO_AAL0 && direction == 1 && (c.packet || c.g999)) {
        // The feature check at the top was for AAL0; the channel will run as AAL5, so that feature
        // is needed too.
        if (!ZVI_DpsFeatureCheckStatus(chip, 4, device, ZVI_ATM_FEATURE_AAL5))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        const auto *a = static_cast<const ZV_ch_aal0 *>(config);
        // A G.999 channel must ask for interworking (1), a packet-scheduled one must not (0).
        if (a->iw_mode != (c.g999 ? 1u : 0u))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // The converted record is declared outside this block because config points at it until
        // the end of the create.
        converted = aal5_of(*a);
        config = &converted;
        // All three copies change together: the local one picks the creator, c.protocol goes into
        // the handle and p.protocol is checked by ZVI_AtmChannelCreateTxSw.
        protocol = c.protocol = p.protocol = ZVI_ATM_PROTO_AAL5;
        c.converted = 1;
    }
    /* 7. */
    if (ZV_status s = queue_node(c, qnode); ZV_ERROR_P(s))
        return s;
    /* 8. */
    const ZV_U32 requested = protocol;
    // An AAL0 group only collects received cells, so it has no transmit form.
    if (protocol == ZVI_ATM_PROTO_AAL0_GROUP && direction == 1)
        return ZVI_ERROR(ZV_ERR_AAL0_GROUP_FOR_RX_ONLY);
    ZV_status s;
    switch (protocol) {
    case ZVI_ATM_PROTO_AAL0:
    case ZVI_ATM_PROTO_AAL0_GROUP:
    case ZVI_ATM_PROTO_AAL0_PDU:
        s = ZVI_Aal0ChannelCreate(&c, config);
        break;
    case ZVI_ATM_PROTO_AAL5:
        s = ZVI_Aal5ChannelCreate(&c, static_cast<ZV_ch_aal5 *>(config));
        break;
    case ZVI_ATM_PROTO_OAM:
        s = ZVI_OamChannelCreate(&c, static_cast<const ZV_ch_oam *>(config));
        break;
    case ZVI_ATM_PROTO_CELL_SWITCH:
    case ZVI_ATM_PROTO_TURNAROUND:
        s = ZVI_AtmSwitchChannelCreate(&c, static_cast<ZV_ch_atmsw *>(config));
        // The creator may settle on another protocol; the later steps use that one, while
        // `requested` still holds what was asked for.
        protocol = c.protocol;
        break;
    case ZVI_ATM_PROTO_AAL2:
        s = ZVI_Aal2ChannelCreate(&c, config);
        break;
    case ZVI_ATM_PROTO_AAL2_SW:
        s = ZVI_Aal2USwChannelCreate(&c, config);
        break;
    case ZVI_ATM_PROTO_AAL2_SSSAR:
        s = ZVI_Aal2USssarChannelCreate(&c, config);
        break;
    case ZVI_ATM_PROTO_AAL1:
        s = ZVI_Aal1ChannelCreate(&c, static_cast<ZV_ch_aal1 *>(config));
        break;
    default:
        /* AAL1 and AAL2 have their creators elsewhere. */
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    }
    Undo undo;
    undo.c = &c;
    // A creator may fail halfway with some resources taken. One that succeeds must have set
    // c.context, c.record and the parameters' handle and index, which are used below without a
    // check.
    if (ZV_ERROR_P(s))
        return undo.give_back(s);
    ZVI_atm_channel &ctx = *c.context;
    ctx.tx = static_cast<ZV_U8>(direction);
    // Taken from the handle, so the context agrees with what the allocation recorded.
    ctx.protocol = static_cast<ZV_U8>(zvi::handle_subtype(p.handle));
    ctx.oam_tx_entry = ZVI_ATM_NO_OAM_ENTRY;
    ctx.mq = p.mq;
    ctx.mq_queue = p.mq_queue;
    if (g999)
        ctx.device = target.device;
    /* 9. / 10. / 11. / 12. */
    if (direction == 0 && needs_no_lookup(requested, p)) {
        s = ZV_OK;
    } else if (direction == 0) {
        // The G.999 receive part is added only after the lookup has succeeded, and only for AAL5.
        s = rx_lookup(c, undo, config);
        if (!ZV_ERROR_P(s) && g999 && protocol == ZVI_ATM_PROTO_AAL5)
            s = ZVI_AtmG999RxCreate(&c);
    } else if (g999) {
        s = ZVI_AtmG999TxCreate(&c, static_cast<const ZV_ch_aal5 *>(config), target.group);
    } else {
        // Comes before the AAL5 TCPT below, whose address is computed from the channel's FTD.
        s = ZVI_AtmChannelCreateTxSw(&c);
    }
    /* On a packet-scheduled device the AAL5 TCPT lives inside the channel's FTD. */
    if (!ZV_ERROR_P(s) && direction == 1 && c.packet)
        s = ZVI_Aal5CreateTcpt(&c, ZVI_AtmFtdHost(chip, ctx.ftd) + ZVI_ATM_FTD_TCPT_OFFSET,
                               static_cast<const ZV_ch_aal5 *>(config));
    if (ZV_ERROR_P(s))
        return undo.give_back(s);
    /* 13. */
    ZVI_channel_record &r = *c.record;
    // The VPI and VCI are read from the parameters only now, as rx_lookup() may have changed the
    // VPI. in_use makes the channel visible to the duplicate scan, so it is set once the lookup
    // and the descriptors are in place.
    ctx.vci = p.vci;
    ctx.vpi = static_cast<ZV_U16>(p.vpi);
    ctx.device = g999 ? target.device : device;
    ctx.in_use = 1;
    // A reused index would otherwise continue the counts of its last channel. This is the last
    // step that can fail the create; the undo clears in_use again.
    if (ZV_status cs = ZVI_ClearAtmChannelStats(p.handle); ZV_ERROR_P(cs))
        return undo.give_back(cs);
    ZVI_channel_block *block = direction ? cc.find<zvi::slot::TxChannels>() : cc.find<zvi::slot::RxChannels>();
    if (block && block->slots && p.index < block->count)
        block->slots[p.index].tag = tag;
    r.device = g999 ? target.device : device;
    // Exactly 18 bits of the port id are kept, so a larger value cannot spill into the bits above
    // the field. The word is ORed, which needs the field to be 0 beforehand.
    r.state |= ZVI_CH_STATE_EXISTS | (c.port_id & 0x3FFFFu) << ZVI_CH_STATE_DEVICE_SHIFT;
    /* A transmit binding reads the interworking mark from the record's flag
       word, where every channel family keeps it in the same bit; the context
       keeps its own copy for the ATM code. */
    if (direction == 1) {
        r.mode_word = static_cast<ZV_U16>((r.mode_word & ~ZVI_ATM_MW_IW) | (ctx.mode_word & ZVI_ATM_MW_IW));
        ZVI_AtmChannelHostTxSet(&r, &ctx, c.packet ? 1u : 0u);
    }
    /* A receive binding reads the same mark, the buffer bus (its descriptor
       mode) and an AAL5 channel's reassembly limit from the record; every
       create sets or clears them, so a reused record carries none over. */
    if (direction == 0) {
        constexpr ZV_U16 kRxBindBits = ZVI_ATM_MW_IW | ZVI_ATM_MW_BUFFER_BUS;
        r.mode_word = static_cast<ZV_U16>((r.mode_word & ~kRxBindBits) | (ctx.mode_word & kRxBindBits));
        r.rx_max_sdu = protocol == ZVI_ATM_PROTO_AAL5 ? static_cast<ZV_U16>(ctx.aal_option & 0xFFFFu)
                       : protocol == ZVI_ATM_PROTO_AAL2_SSSAR
                           ? ZV_U16{static_cast<const ZV_ch_aal2u_sssar *>(config)->max_sdu}
                           : ZV_U16{0};
    }
    // Marks the queue as used, one bit for each of 16: tq 3 sets 0x0008. It follows the last step
    // that can fail, so the undo has no bit to clear.
    if (direction == 1 && dev->multi_priority_ftd)
        dev->priority_map = static_cast<ZV_U16>(dev->priority_map | 1u << (ctx.tq & 15u));
    /* The host scan's list: AAL5 receive channels with reassembly time-stamps,
       unless the firmware's timer watches them. */
    if (direction == 0 && protocol == ZVI_ATM_PROTO_AAL5 && static_cast<const ZV_ch_aal5 *>(config)->ras_timestamp &&
        !(atm->modes & ZVI_ATM_MODE_TIMEOUT_TIMER))
        (void)ZVI_RasTimeoutListAdd(dev, p.handle);
    *handle_out = p.handle;
    // *handle_out has been written on this path alone; after an error the caller's variable is
    // unchanged.
    return ZV_OK;
}

void ZVI_AtmChannelHostTxSet(ZVI_channel_record *record, const ZVI_atm_channel *context, ZV_U32 packet)
{
    if (!record || !context)
        return;
    ZVI_channel_record &r = *record;
    const ZVI_atm_channel &ctx = *context;
    // Copies the head of the list, so the call must follow the step that completes it; a UBR+
    // channel changes its head while it is built.
    r.host.tx.ctd_list = ctx.ctd_list;
    /* A channel of a multi-queue notifies its CTD with its queue's bit. */
    r.host.tx.ctd_bit = ctx.mq ? ctx.mq_queue : ZV_U8{0};
    /* On a packet-scheduled device the FTD population marks the record
       itself; a CTD channel's mark is its context's auto-deactivation. */
    if (packet) {
        // Returns before the mode word is touched, so the mark left there by the FTD population
        // survives.
        r.ftd_set[ZVI_CH_FTD_ATM].ftd = ctx.ftd;
        return;
    }
    r.mode_word = static_cast<ZV_U16>((r.mode_word & ~ZVI_ATM_MW_AUTO_DEACTIVATE) |
                                      (ctx.mode_word & ZVI_ATM_MW_AUTO_DEACTIVATE));
}

// Builds the transmit side from the parameters that the creator filled. Whatever it takes is
// linked to the context at once, so an error can be returned as it is and the caller's undo finds
// each descriptor.
ZV_status ZVI_AtmChannelCreateTxSw(ZVI_atm_create *c)
{
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    ZVI_atm_device &d = *c->device;
    /* 1. */
    if (c->packet && p.protocol != ZVI_ATM_PROTO_AAL5)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    // Several priorities per channel exist only as FTDs, so the setting needs packet scheduling.
    if (c->multi_priority && !c->packet)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    /* 2. A record of every type: the high-speed one names its components. */
    if (p.shaping_type > ZV_ATM_SHAPING_HI_SPEED)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    // Each shaping type reads its record through this pointer further down, so null is refused for
    // all of them.
    if (!p.shaping)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
    if (p.mq) {
        if (!ZVI_DpsFeatureCheckStatus(c->chip, 1, c->port, ZVI_ATM_FEATURE_MQ))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        /* The packet scheduler serves FTDs, not a multi-queue's CTD block. */
        if (c->packet)
            return ZVI_ERROR(ZV_ERR_MQ_NOT_SUPPORTED);
    }
    /* 3. */
    ZV_U32 group = p.hier_group;
    // In this mode bit 15 marks the group as valid: 0x8005 becomes group 5, 0x0005 and 0xFFFE are
    // refused, and 0xFFFF passes with all its bits.
    if (d.shaping_mode == ZVI_ATM_SHAPING_VC_GROUP) {
        if (!(group & 0x8000u) || group == 0xFFFEu)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_GROUP);
        if (group != 0xFFFFu)
            group &= 0x7FFFu;
    }
    /* 4. */
    ctx.calendar_selector = p.calendar_selector;
    // Filled before the packet and multi-queue branches leave, so all three kinds of channel have
    // these fields. ctx.tq keeps the configured queue even when p.tq is replaced for the second
    // UBR+ CTD.
    ctx.tq = p.tq;
    ctx.device = c->device_handle;
    ctx.hier_group = static_cast<ZV_U16>(group);
    ctx.ctd_count = 0;
    ctx.protocol_word |= p.shaping_type & ZVI_ATM_PW_SHAPING;
    if (c->packet)
        return ZVI_AtmChannelCreateTxPacket(c);
    if (p.mq) {
        if (ZV_status s = ZVI_AtmChannelCreateTxMq(c, group); ZV_ERROR_P(s))
            return s;
        return oam_shadow(c);
    }
    /* 5. */
    ZVI_atm_desc_list &list = c->atm->ctd[ZVI_ATM_CTD_32];
    ZVI_atm_desc_node *main = ZVI_AtmDescPop(&list);
    if (!main)
        return ZVI_ERROR(ZV_ERR_CTD);
    // Linked before it is populated: if a later step fails, the undo finds it in the list and
    // pushes it back.
    ctx.ctd_list = main;
    ctx.ctd_count = 1;
    /* 6. / 7. */
    const ZV_U32 value = p.index & 0xFFFFu;
    ZV_U32 wheel = 0, wheel2 = 0;
    if (p.shaping_type >= ZV_ATM_SHAPING_CBR && p.shaping_type <= ZV_ATM_SHAPING_UBR_PLUS)
        if (ZV_status s = ZVI_MapAtmChToCw(c->chip, &wheel, &wheel2, p.calendar_selector); ZV_ERROR_P(s))
            return s;
    /* 8. */
    if (ZV_status s = ZVI_PopulateCtd(c->chip, nullptr, list.host_offset + main->offset, value, &p, wheel, wheel2, &d,
                                      &ctx.ctd_sched_word, &ctx.mode_word, 0, group, 0);
        ZV_ERROR_P(s))
        return s;
    // UBR+ uses two CTDs, each with its own calendar and queue. The second goes in front, so the
    // list reads second, main, and host code that takes the head gets the second.
    if (p.shaping_type == ZV_ATM_SHAPING_UBR_PLUS) {
        const auto *u = static_cast<const ZV_atm_shaping_ubr_plus *>(p.shaping);
        ZVI_atm_desc_node *second = ZVI_AtmDescPop(&list);
        if (!second)
            return ZVI_ERROR(ZV_ERR_CTD);
        second->next = ctx.ctd_list;
        ctx.ctd_list = second;
        ctx.ctd_count++;
        if (ZV_status s = ZVI_MapAtmChToCw(c->chip, &wheel, &wheel2, u->pcr_calendar_selector); ZV_ERROR_P(s))
            return s;
        ctx.ubr_second_selector = u->pcr_calendar_selector;
        // ZVI_PopulateCtd reads the queue from the parameters, so the peak-rate queue replaces the
        // first one there, after the main CTD has been written.
        p.tq = u->pcr_tq_index;
        if (ZV_status s = ZVI_PopulateCtd(c->chip, nullptr, list.host_offset + second->offset, value, &p, wheel, wheel2,
                                          &d, &ctx.ctd_sched_word, &ctx.mode_word, 1, group, 0);
            ZV_ERROR_P(s))
            return s;
    } else if (p.shaping_type == ZV_ATM_SHAPING_HI_SPEED) {
        const auto *h = static_cast<const ZV_atm_shaping_hi_speed *>(p.shaping);
        if (ZV_status s = ZVI_MapAtmChToCw(c->chip, &wheel, &wheel2, p.calendar_selector); ZV_ERROR_P(s))
            return s;
        ZVI_atm_desc_node *last = main;
        // The main CTD counts as the first component: with components 4 the loop takes 3 more and
        // ctd_count ends at 4. With 0 or 1 nothing is added.
        for (ZV_U32 k = 1; k < h->components; k++) {
            ZVI_atm_desc_node *n = ZVI_AtmDescPop(&list);
            if (!n)
                return ZVI_ERROR(ZV_ERR_CTD);
            // Appended at the end, so the main CTD stays the head, and linked before the
            // population so that a failure gives it back too.
            last->next = n;
            last = n;
            ctx.ctd_count++;
            if (ZV_status s = ZVI_PopulateCtd(c->chip, nullptr, list.host_offset + n->offset, value, &p, wheel,
                                              wheel2, &d, &ctx.ctd_sched_word, &ctx.mode_word, 1, group, 0);
                ZV_ERROR_P(s))
                return s;
        }
    }
    // The list has its final head by now, and that is the offset the OAM shadow needs.
    return oam_shadow(c);
}

} // extern "C"
