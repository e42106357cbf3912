/*
 * The hierarchical flow: channels on L2 shaping groups, their enable and
 * the groups' channel counts; the interworking core's services on FMU
 * FIFOs (transmit bindings, FIFO lookup, forwarding stage, FIWT check, PQ
 * handle); the UPI devices' FMU commit and transmit-queue index.
 *
 * Invariants (besides zvi_hw_fmu_device.h's):
 *  1. A channel counts once in its L2 group (assign at set-up, release at
 *     delete or move) and at most once in its L2 block's counter: its
 *     channel record's block mark is set where a binding raises the count
 *     and cleared where the release lowers it, so a repeated binding create
 *     counts nothing more and an unbound channel's release takes nothing
 *     from the block; neither count goes below 0.
 *  2. A binding changes only the FIFO's host record, except the WRED modify
 *     of an enabled channel, which reprograms the FIFO at once.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_channel.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "zv_errors.h"

using namespace zvi::fmu;

namespace {

using FmuMixedCM = ZVI_channel_service_ops;

// Stored in a device's tod_kind by the UPI commit and passed on to ZVI_HwDeviceTodSet; the index
// that goes with it is the L1 group's.
constexpr ZV_U32 kFmuMixedTodL1Group = 6;
// Compared for equality in the MCP binding, unlike the two masks below, where one matching bit is
// enough.
constexpr ZV_U32 kMcpModify = 1;
constexpr ZV_U32 kFastCommands = 0x4;
// Comes to 0x6004. A modify with command 0x2000 therefore passes through the mixed binding but is
// refused by the fast one, which takes bit 0x4 alone.
constexpr ZV_U32 kMixedCommands = 0x4 | 0x2000 | 0x4000;
constexpr ZV_U8 kNoShaping = 255;            /* channel configuration: strict, no parameters */
constexpr ZV_U32 kFiwtMode = 27;             /* the only binding mode of binding types 7 and 8 */
// Compared with what upi_kind returns, not with the raw device type. Its other results, such as 6
// and 0xFFFF, match none of these and reach the commit's default case.
constexpr ZV_U32 kUpiKindAtm = 0, kUpiKindHdlc = 1, kUpiKindHspos = 4;

// Both halves must be all ones. A device with only the low half at 0xFFFFFFFF still has a real
// limit, and the commit programs a rate for it.
bool fmu_mixed_unlimited(const ZVI_device_record &d) { return d.rate_limit_high == 0xFFFFFFFFu && d.rate_limit_low == 0xFFFFFFFFu; }
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 0 give 4294967296.
ZV_U64 rate_of(const ZVI_device_record &d) { return ZV_U64{d.rate_limit_high} << 32 | d.rate_limit_low; }

/* The physical device of a class device, or the device itself. */
ZV_handle main_device(ZV_handle device)
{
    // Only the two class subtypes are translated; other handles come back unchanged. The result is
    // 0 when the chip has no context, the class row is not found or the row names no physical
    // device, so a caller has to check what it looks up with it.
    const ZV_U32 sub = zvi::handle_subtype(device);
    if (zvi::handle_class(device) != ZVI_HANDLE_DEVICE_2 || (sub != kClassSubtype && sub != kIntswClassSubtype))
        return device;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(device));
    const ZVI_class_block *row = c ? zvi::device::class_row(c, zvi::handle_index(device)) : nullptr;
    return row && row->physical ? row->physical : 0;
}

bool device_enabled(ZV_handle device)
{
    // Anything that is not a plain device with an index in range counts as not enabled. The range
    // test has to come before c.entry, which is indexed with the same value.
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(device));
    if (!c || zvi::handle_class(device) != ZVI_HANDLE_DEVICE || !zvi::device::in_range(zvi::handle_index(device)))
        return false;
    return (c.entry(zvi::handle_index(device)).state & ZVI_DEVICE_STATE_ENABLED) != 0;
}

/* A transmit binding's common part: the FIFO whose record takes the drop settings. */
ZV_status binding_fifo(const zvi::Site &site, ZVI_fmu_state &s, ZV_handle channel, ZV_U32 unallocated, ZV_U32 &fifo)
{
    // The index is tested against the range before it is used on s.l3. The caller chooses the
    // error for a FIFO that exists but is not allocated: the mixed binding reports ZV_ERR_HANDLE,
    // the fast and MCP bindings ZV_ERR_ZDRV. The site is passed in so that the error is raised in
    // the name of the binding.
    fifo = ZVI_FmuL3GroupIndexGet(channel);
    if (!fifo_in_range(s, fifo))
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!s.l3[fifo].allocated)
        return zvi::raise(site, unallocated);
    return ZV_OK;
}

/* A bound channel counts once in its L2 block: a modify or a second create
   on a channel already counted would keep the count above 0 after the
   channels are gone, and the block's binding type would never be free
   again. The mark records the count only where there was a block to raise. */
ZV_status count_in_block(ZVI_fmu_state &s, ZV_handle channel)
{
    ZVI_fmu_channel *ch = channel_of(channel);
    if (!ch)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ch->block_counted)
        return ZV_OK;
    // The count is raised before the mark is set. If the increment fails, the mark stays clear, so
    // a later create can try again and a release will not lower a count that was never raised.
    if (ZV_status st = ZVI_HwL2BlockChCounterIncrement(channel); ZV_ERROR_P(st))
        return st;
    const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(channel);
    ch->block_counted = l2_in_range(s, l2) && s.l2[l2].l2_block != 0 ? 1 : 0;
    return ZV_OK;
}

// Shared body of the fast and mixed bindings. The two differ only in the accepted command bits and
// in the error for an unallocated FIFO. It checks the command, then the FIFO, then the drop mode,
// then counts the channel, and writes the records last, so a refusal at any of these steps leaves
// the FIFO's drop settings and the channel's binding type alone.
ZV_status tail_drop(const zvi::Site &site, ZV_handle channel, bool create, ZV_U32 command, ZV_U32 accepted,
                    ZV_U8 drop, ZV_U32 threshold, ZV_U32 unallocated)
{
    // A create ignores the command altogether; only a modify has to carry one of the accepted
    // bits.
    if (!create && !(command & accepted))
        return zvi::raise(site, ZV_ERR_FAST_FLOW_TX_BINDING_MOD_INVALID_COMMAND);
    ZVI_fmu_state *s = state_of(zvi::handle_chip(channel));
    if (!s)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* The FIFO is looked at before anything is counted or chosen: a binding
       refused for its FIFO leaves the block's count and binding type as
       they were. */
    ZV_U32 fifo = 0;
    if (ZV_status st = binding_fifo(site, *s, channel, unallocated, fifo); ZV_ERROR_P(st))
        return st;
    // Runs for a modify as well as a create, because a modify may bring a different drop type.
    if (ZV_status st = ZVI_FmuDropModeCheck(s, channel, drop); ZV_ERROR_P(st))
        return st;
    if (create)
        if (ZV_status st = count_in_block(*s, channel); ZV_ERROR_P(st))
            return st;
    // Threshold and WRED settings exclude each other in the record: tail drop keeps a threshold
    // and clears alpha1 and wred_on, while the MCP binding does the reverse. Leaving one of them
    // behind would make the record describe both kinds of drop at once.
    ZVI_fmu_l3_group &f = s->l3[fifo];
    f.max_threshold = threshold;
    f.alpha1 = 0;
    f.wred_on = 0;
    if (ZVI_fmu_channel *ch = channel_of(channel))
        ch->binding_type = drop;
    return ZV_OK;
}

/* The UPI device kind as the FMU commit sees it: 0xFFFF when the port
   excludes ATM and POS devices, 6 on mode-11 ports, 1 on modes 13 and 14,
   else the device type. */
ZV_U32 upi_kind(const ZVI_port_head &port, const ZVI_device_record &d)
{
    // The order decides. A mode-11 port that also has no_atm_pos set yields 0xFFFF, not 6, and a
    // device on a mode-13 port is handled as kUpiKindHdlc whatever its own type is.
    if (port.no_atm_pos)
        return 0xFFFF;
    if (port.upi_mode == 11)
        return 6;
    if (port.upi_mode == 13 || port.upi_mode == 14)
        return 1;
    return d.type;
}

bool capability(ZV_U32 chip, ZV_U32 id)
{
    // A failed read counts as a capability that is off, so the commit then skips the device's
    // set-up with ZV_OK instead of reporting the failed read.
    ZV_U32 v = 0;
    return !ZV_ERROR_P(ZVI_CapabilityRead(chip, id, &v)) && v != 0;
}

} // namespace

extern "C" {

/* ---- channels on L2 shaping groups ------------------------------------------------------ */

ZV_status ZVI_HwMixedFlowChannelCreate(ZVI_fmu_channel *context, ZV_handle group, ZV_U8 type, const void *params,
                                       ZV_handle pq)
{
    if (!is_shaping(group, ZVI_SHAPING_L2_GROUP))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    const ZV_U32 l2 = group_index(group);
    // The group count is itself held against the array size first; otherwise a bad count would let
    // the index test pass beyond the end of s->l2.
    if (!s || s->l2_count > ZVI_FMU_L2_GROUPS || l2 >= s->l2_count)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_handle block = s->l2[l2].l2_block;
    // A group need not sit in a block, and then the PQ handle is not kept. Within a block, each
    // channel created on one of its groups overwrites the handle, so ZVI_HwPqHandleGet returns the
    // one stored last.
    if (is_shaping(block, ZVI_SHAPING_L2_BLOCK)) {
        if (group_index(block) >= s->l2_count)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        s->l2_blocks[group_index(block)].pq = pq;
    }
    return ZVI_FmuChannelCreate(context, group, type, params, 0);
}

// Sets a channel up in four steps: the mode values for its type, agreement with the device's
// interface modes, the block's protocol, and then creation on either a software descriptor or a
// hardware FIFO. The mode of the group, not the channel type, chooses between the last two. The
// group's channel count goes up only at the very end.
ZV_status ZVI_HwMixedFlowChannelInit(ZV_handle group, ZVI_fmu_channel *context, ZV_U16 type,
                                     const ZVI_fmu_channel_config *config, void *ftd_argument)
{
    const ZV_U32 chip = zvi::handle_chip(group);
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !context || !config)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Channels on a class device are checked against the physical device beneath it, so channels
    // of different class devices over one physical device share its interface modes.
    const ZV_handle device = main_device(context->device);
    ZVI_device_record *d = device_record(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZV_U32 l2pi = zvi::module_value<&FmuMixedCM::l2pi_used>(0, chip);

    // Only AAL5 and Ethernet fill second, and only HDLC fills device_value; for the other types
    // they stay 0 and are passed on as 0.
    ZV_U32 second = 0, device_value = 0;
    switch (type) {
    case ZVI_CH_AAL5:
        zvi::module_each<&FmuMixedCM::atm_fmu_mode_set>(context, ZV_U32{3});
        // Takes bits 8 and 9 of the mode, after the module calls have had the context. A mode of
        // 0x0200 gives 2.
        second = (context->mode >> 8) & 3u;
        break;
    case ZVI_CH_HDLC: {
        zvi::module_each<&FmuMixedCM::pkt_fmu_mode_set>(context, ZV_U32{3});
        if (config->if_mode != d->if_mode)
            return ZVI_ERROR(ZV_ERR_CHANNEL_INTMODE_INCONSISTENT_WITH_DEVICE);
        device_value = zvi::handle_subtype(device);
        // Maps subtypes 18 to 21 onto 5 to 8, for example 19 to 6; other subtypes go through
        // unchanged. The value is used only in the descriptor set-up further down.
        if (device_value >= 18 && device_value <= 21)
            device_value -= 13;
        break;
    }
    case ZVI_CH_ENET: {
        zvi::module_each<&FmuMixedCM::pkt_fmu_mode_set>(context, ZV_U32{3});
        second = (context->mode >> 8) & 3u;
        /* Every Ethernet port shares the packet port group of its holder. */
        const ZV_U32 port = zvi::handle_index(d->port);
        // The holder index is tested first, because the second test already uses it on ZVI_pg_pkt,
        // whose value in turn indexes the port groups.
        if (port >= ZVI_PORT_LIMIT_HOLDERS || ZVI_pg_pkt[port] >= ZVI_PORT_GROUPS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
        if (!groups)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // Without L2PI the interface mode is recorded here, in the port group's PHY word from bit
        // 6 up (mode 2 sets 0x80) and in the device. With L2PI the shared check after the switch
        // records it instead.
        if (!l2pi) {
            if (d->phy >= ZVI_PORT_GROUP_PHY_WORDS)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            ZV_U16 &word = groups[ZVI_pg_pkt[port]].phy_word[d->phy];
            word = static_cast<ZV_U16>(word | config->if_mode << 6);
            d->if_mode = config->if_mode;
        }
        break;
    }
    default:
        return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    context->shaping_group = group;

    if (l2pi) {
        // 0xFF means that no channel has set the mode yet. The first channel's value is adopted
        // and later ones must equal it: after a channel with mode 1, one with mode 2 is refused.
        // if_mode2 follows the same rule with second.
        if (d->if_mode == 0xFF)
            d->if_mode = config->if_mode;
        else if (d->if_mode != config->if_mode)
            return ZVI_ERROR(ZV_ERR_CHANNEL_INTMODE_INCONSISTENT_WITH_DEVICE);
        if (d->if_mode2 == 0xFF)
            d->if_mode2 = static_cast<ZV_U8>(second);
        else if (d->if_mode2 != second)
            return ZVI_ERROR(ZV_ERR_CHANNEL_INTMODE_INCONSISTENT_WITH_DEVICE);
        // Only a device that is already enabled gets the status call here, with the modes just
        // agreed on.
        if (device_enabled(device))
            if (ZV_status st = zvi::module_call<&FmuMixedCM::l2pi_tx_status_set>(ZV_status{ZV_OK}, d, ZV_U32{d->if_mode}, second,
                                                                         ZV_U32{d->l2pi_tx_status}, ZV_U32{0});
                ZV_ERROR_P(st))
                return st;
    }
    context->slot = config->slot;
    // Set before the channel is created, so a protocol the block refuses ends the set-up with no
    // FIFO taken for the channel.
    if (ZV_status st = ZVI_FmuL2BlockProtocolSet(group, type); ZV_ERROR_P(st))
        return st;

    ZV_status status = ZV_OK;
    if (ZVI_FmuL2GroupModeGet(group) == ZV_MODE_SW) {
        // A software group runs its channels on software transmit queues, so a device that has
        // none cannot carry one.
        if (d->sw_tq_count == 0)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        zvi::module_each<&FmuMixedCM::pkt_fmu_channel_mode_set>(context, ZV_U32{0});
        // The FIFO is created strict and without parameters whatever the configuration asks for.
        // The configured shaping type and parameters go to the descriptor set-up below instead.
        if (ZV_status st = ZVI_HwMixedFlowChannelCreate(context, group, ZV_FMU_SHAPING_STRICT, nullptr, config->pq);
            ZV_ERROR_P(st))
            return st;
        status = zvi::module_call<&FmuMixedCM::pkt_channel_ftd_init>(
            [] { return zvi::raise(zvi::Site{ZVI_SOURCE, "ZVI_PktChannelFtdInit", static_cast<ZV_U32>(__LINE__)}, ZV_ERR_UNIMPLEMENTED); },
            group, config->shaping_type, config->slot, chip, device_value, context->handle, context,
            config->descriptor_byte, ftd_argument, d, config->params);
        if (ZV_ERROR_P(status)) {
            // The channel was already created on this FIFO, so its table entry is set back to 0
            // before the error is returned. The group's count has not been raised yet and needs no
            // undoing.
            fifo_table_set(*s, context->fifo, 0);
            return status;
        }
    } else {
        // The choice follows the subtype in the channel's own handle, not the type argument: HDLC
        // and Ethernet take the packet module's call, the rest the ATM one.
        const ZV_U32 sub = zvi::handle_subtype(context->handle);
        if (sub == ZVI_CH_HDLC || sub == ZVI_CH_ENET)
            zvi::module_each<&FmuMixedCM::pkt_fmu_channel_mode_set>(context, ZV_U32{1});
        else
            zvi::module_each<&FmuMixedCM::atm_fmu_channel_mode_set>(context, ZV_U32{1});
        // On this path the hardware FIFO does the shaping, so the context is marked as having no
        // descriptor.
        context->descriptor = ZVI_FMU_NO_DESCRIPTOR;
        // 255 becomes strict shaping with null parameters, so config->params is not passed on for
        // it. Other values go through together with their parameters.
        const bool none = config->shaping_type == kNoShaping;
        status = ZVI_HwMixedFlowChannelCreate(context, group, none ? ZV_U8{ZV_FMU_SHAPING_STRICT} : config->shaping_type,
                                              none ? nullptr : config->params, config->pq);
        if (ZV_ERROR_P(status))
            return status;
    }
    (void)ZVI_HwShapingGroupAssignChannel(group);
    // Both paths reach the assign above only after success. A channel whose set-up failed was
    // never counted and must not be released from the group.
    return status;
}

ZV_status ZVI_HwMixedFlowChannelEnable(ZV_handle channel)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(channel));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(channel);
    ZVI_FMU_REQUIRE(l2_in_range(*s, l2));
    // There is no FIFO to program for such a group, so the enable succeeds without looking one up.
    if (s->l2[l2].mode == ZV_MODE_SW)
        return ZV_OK; /* the channel runs on a software descriptor */
    const ZV_U32 fifo = ZVI_FmuL3GroupIndexGet(channel);
    if (!fifo_ok(*s, fifo))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_FmuChannelSet(zvi::handle_chip(channel), fifo, 0);
}

ZV_status ZVI_HwShapingGroupAssignChannel(ZV_handle group)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 l2 = group_index(group);
    ZVI_FMU_REQUIRE(l2_in_range(*s, l2));
    // Raises the group's count only; the block's counter is left to the bindings. Each call needs
    // one matching release, or the group keeps counting a channel that has gone.
    s->l2[l2].channel_count++;
    return ZV_OK;
}

// The group must be the one the channel is leaving, since both counts are lowered through it. A
// channel of 0 lowers the group's count alone.
ZV_status ZVI_HwShapingGroupReleaseChannel(ZV_handle group, ZV_handle channel)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 l2 = group_index(group);
    ZVI_FMU_REQUIRE(l2_in_range(*s, l2));
    // The test keeps an unsigned count from wrapping round to a huge value when a release comes
    // without an assign.
    if (s->l2[l2].channel_count > 0)
        s->l2[l2].channel_count--;
    /* Only a channel its binding counted leaves the block's count: an
       unbound channel taking a bound neighbour's count would free the
       block's binding type while that neighbour still forwards with it. */
    if (ZVI_fmu_channel *ch = channel ? channel_of(channel) : nullptr; ch && ch->block_counted) {
        (void)ZVI_HwL2BlockChCounterDecrement(group);
        // With the mark cleared, a channel that moves can be counted afresh by a create on its new
        // group, and a second release takes nothing more from the block.
        ch->block_counted = 0;
    }
    return ZV_OK;
}

ZV_status ZVI_HwMixedFlowNextFwStageSet(ZV_handle handle, ZV_U32 *word, ZV_U32 *flags)
{
    // The word is zeroed straight after this test, so a later failure leaves 0 there and no valid
    // bit. The flags are touched only on success, and by OR, so bits the caller has already
    // gathered survive.
    if (!word || !flags)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *word = 0;
    ZVI_fmu_state *s = state_of(zvi::handle_chip(handle));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 fifo = ZVI_FMU_NO_L3;
    // A channel forwards to its own FIFO, a shaping group to the first of its FIFOs: group 3 gives
    // 3 * ZVI_FMU_FIFOS_PER_L2, cut to 16 bits.
    if (zvi::handle_class(handle) == ZVI_HANDLE_TX_CHANNEL)
        fifo = ZVI_FmuL3GroupIndexGet(handle);
    else if (zvi::handle_class(handle) == ZVI_HANDLE_SHAPING_GROUP)
        fifo = (group_index(handle) * ZVI_FMU_FIFOS_PER_L2) & 0xFFFFu;
    else
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The first FIFO of a group need not be taken yet: its channels come later. */
    if (!fifo_in_range(*s, fifo))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *word = ZVI_FMU_FWD_VALID | fifo;
    *flags |= ZVI_FMU_FWD_FLAG;
    return ZV_OK;
}

/* ---- bindings and lookups --------------------------------------------------------------- */

ZV_status ZVI_HwFastFlowTxBinding(ZV_handle channel, ZV_U32 make, ZV_U32 command, ZV_U8 drop_type,
                                  ZV_U32 threshold)
{
    return tail_drop(ZVI_SITE, channel, make != 0, command, kFastCommands, drop_type, threshold, ZV_ERR_ZDRV);
}

ZV_status ZVI_HwMixedFlowTxBinding(ZV_handle channel, ZV_U32 make, ZV_U32 command, ZV_U8 drop_type,
                                   ZV_U32 threshold)
{
    return tail_drop(ZVI_SITE, channel, make != 0, command, kMixedCommands, drop_type, threshold, ZV_ERR_HANDLE);
}

// The WRED counterpart of the tail-drop bindings: it stores alpha1 where they store a threshold.
ZV_status ZVI_HwMcpTxBinding(ZV_handle channel, ZV_U32 make, ZV_U32 command, ZV_U8 drop_type, ZV_U8 alpha1)
{
    const bool create = make != 0;
    const ZV_U32 chip = zvi::handle_chip(channel);
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Fetched before any change, because the enabled state read from it at the end decides whether
    // the hardware is written.
    const auto record = zvi::get<zvi::slot::TxChannel>(ZVI_SITE, chip, zvi::handle_index(channel));
    if (!record)
        return record.status();
    if (!create && command != kMcpModify)
        return ZVI_ERROR(ZV_ERR_FAST_FLOW_TX_BINDING_MOD_INVALID_COMMAND);
    /* As the tail drop: the FIFO first, so a refusal counts nothing. */
    ZV_U32 fifo = 0;
    if (ZV_status st = binding_fifo(ZVI_SITE, *s, channel, ZV_ERR_ZDRV, fifo); ZV_ERROR_P(st))
        return st;
    // Only a create checks the drop mode and counts the channel. A modify relies on the create
    // having done both.
    if (create) {
        if (ZV_status st = ZVI_FmuDropModeCheck(s, channel, drop_type); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = count_in_block(*s, channel); ZV_ERROR_P(st))
            return st;
    }
    ZVI_fmu_l3_group &f = s->l3[fifo];
    f.alpha1 = alpha1;
    f.wred_on = 1;
    f.max_threshold = 0;
    if (ZVI_fmu_channel *ch = channel_of(channel))
        ch->binding_type = drop_type;
    // The values passed, 1, 0 and alpha1, are those just put in wred_on, max_threshold and alpha1,
    // so the hardware and the host record agree. A create ends with the record alone, even on an
    // enabled channel.
    if (!create && (record.value()->state & ZVI_CH_STATE_ENABLED))
        return ZVI_HwFmuDropModeSet(s, static_cast<ZV_U16>(fifo), 1, 0, alpha1);
    return ZV_OK;
}

// Finds the FIFO a handle sends through and its tail-drop threshold. The fifo and threshold
// outputs are written only on success, whereas l1 is optional and is filled in before the later
// checks. For a FIFO bound with WRED the threshold reads 0, as the MCP binding stored it.
ZV_status ZVI_HwFastFlowReturnFifoInfo(ZV_handle handle, ZV_U32 *l1, ZV_U32 *fifo, ZV_U32 *threshold)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(handle));
    if (!s || !fifo || !threshold)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (l1)
        *l1 = ZVI_FmuL1GroupIndexGet(handle);
    const ZV_U32 cls = zvi::handle_class(handle), sub = zvi::handle_subtype(handle);
    ZV_U32 f = ZVI_FMU_NO_L3;
    // A device, LAG or EFM handle stands for the first FIFO of its L2 group, which has to be
    // allocated already. A channel answers with its own FIFO.
    if (cls == ZVI_HANDLE_DEVICE || (cls == ZVI_HANDLE_DEVICE_2 && (sub == kLagSubtype || sub == kEfmSubtype))) {
        const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(handle);
        ZVI_FMU_REQUIRE(l2_in_range(*s, l2));
        if (!s->l2[l2].allocated)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        f = (l2 * ZVI_FMU_FIFOS_PER_L2) & 0xFFFFu;
    } else if (cls == ZVI_HANDLE_TX_CHANNEL) {
        f = ZVI_FmuL3GroupIndexGet(handle);
    } else {
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    if (!fifo_ok(*s, f))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *threshold = s->l3[f].max_threshold;
    *fifo = f;
    return ZV_OK;
}

ZV_status ZVI_FmuFiwtBindingCheck(ZV_handle handle, ZV_U32 mode)
{
    // The binding type comes from the channel's record or, for an L2 block, from the block's;
    // other handles are refused.
    ZV_U32 type = 0;
    if (zvi::handle_class(handle) == ZVI_HANDLE_TX_CHANNEL) {
        const ZVI_fmu_channel *ch = channel_of(handle);
        if (!ch)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        type = ch->binding_type;
    } else if (is_shaping(handle, ZVI_SHAPING_L2_BLOCK)) {
        ZVI_fmu_state *s = state_of(zvi::handle_chip(handle));
        if (!s || !l2_in_range(*s, group_index(handle)))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        type = s->l2_blocks[group_index(handle)].binding_type;
    } else {
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    // Type 7 with mode 26 is refused and with mode 27 accepted, while type 3 passes with either.
    // Mode 27 itself is not limited to types 7 and 8 here.
    if ((type == 7 || type == 8) && mode != kFiwtMode)
        return ZVI_ERROR(ZV_ERR_INCOMPATIBLE_BINDING_MODE);
    return ZV_OK;
}

ZV_handle ZVI_HwPqHandleGet(ZV_handle block)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(block));
    const ZV_U32 b = group_index(block);
    // A missing chip state or an index out of range gives 0, not an error. Only the index of the
    // handle is used, so the caller has to pass a block's handle.
    return s && l2_in_range(*s, b) ? s->l2_blocks[b].pq : 0;
}

/* ---- UPI devices ------------------------------------------------------------------------ */

ZV_status ZVI_HwUpiDeviceFmuCommit(ZVI_port_head *port, ZVI_device_record *device, ZV_U32 ignored, ZV_U32 ignored2)
{
    (void)ignored;
    (void)ignored2;
    // The commit resets the device's FMU record, decides by kind how many FIFOs are needed,
    // programs the L1 group with the device's rate, hangs the L2 group beneath it and then
    // allocates the FIFOs. The order matters because the L2 group names its L1 parent and the
    // FIFOs are allocated in the L2 group.
    if (!port || !device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(device->handle);
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 kind = upi_kind(*port, *device);
    // Done before the kind is sorted out, so devices that leave early with ZV_OK still end up with
    // these defaults. HSPOS devices keep what they have.
    if (kind != kUpiKindHspos && device->fmu) {
        device->fmu->mask = ZVI_FMU_NO_MASK;
        device->fmu->l2_group_count = 0;
        device->fmu->select_mode = 0;
        device->fmu->l1_group_count = 1;
    }
    if (zvi::handle_class(device->port) != ZVI_HANDLE_PORT || zvi::handle_subtype(device->port) != ZVI_PORT_SUBTYPE_UPI)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 fifos = 0;
    bool queues = true;
    // A return of ZV_OK inside the switch means the device needs no groups set up here; a missing
    // base is an error, because the kind does need it.
    switch (kind) {
    case kUpiKindHdlc:
        if (!capability(chip, ZVI_CAP_HDLC_TX_QUEUE_MODE))
            return ZV_OK;
        if (s->pkt_ftd_base == ZVI_FMU_NO_BASE)
            return ZVI_ERROR(ZV_ERR_NO_FREE_FMU_BASES);
        fifos = 8;
        break;
    case kUpiKindHspos:
        if (!capability(chip, ZVI_CAP_UPI_HSPI))
            return ZV_OK;
        if (s->qnode_base[0] == ZVI_FMU_NO_BASE)
            return ZVI_ERROR(ZV_ERR_MISSING_FMU_QNODE_OPT_MODE);
        if (zvi::device_record<ZVI_hspos_device_record>(device)->no_queue_setup)
            return ZV_OK;
        fifos = 1;
        queues = false;
        break;
    case kUpiKindAtm:
        if (s->atm_ctd_base == ZVI_FMU_NO_BASE)
            return ZVI_ERROR(ZV_ERR_NO_FREE_FMU_BASES);
        fifos = 8;
        break;
    default:
        return ZV_OK;
    }

    // The commit allocates neither the L1 nor the L2 group: both must have been allocated before,
    // or it fails.
    const ZV_U32 l1 = ZVI_FmuL1GroupIndexGet(device->handle);
    if (!l1_in_range(*s, l1) || !s->l1[l1].allocated)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    device->fmu->l1_group = l1;
    ZVI_fmu_l1_group &g1 = s->l1[l1];
    g1.rate_limited = fmu_mixed_unlimited(*device) ? 0 : 1;
    // The units come first because the increment lookup, the increment's scale and the credit
    // limit below all depend on them.
    if (ZV_status st = ZVI_FmuShapingUnitsGet(device->handle, &g1.units); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_FmuIncrementIndexGet(s, rate_of(*device), g1.units, &g1.increment_index); ZV_ERROR_P(st))
        return st;
    // The units choose both the table and the factor. A table entry of 2 gives 16 from bsd and 848
    // from csd, so an index looked up for one kind of unit must not be used with the other table.
    const ZV_U32 increment = g1.units ? s->bsd[g1.increment_index] * 8u : s->csd[g1.increment_index] * 424u;
    if (ZV_status st = ZVI_FmuL1GroupSet(s, l1, static_cast<ZV_U8>(g1.rate_limited), 0); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_HwFmuGroupCreditLimitSet(s, l1, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, ZVI_FMU_DEVICE_CREDIT, g1.units);
        ZV_ERROR_P(st))
        return st;
    // An unlimited device has no rate to divide, so both the divider lookup and the rate write are
    // left out.
    if (g1.rate_limited) {
        ZV_U32 timer = 0, divider = 0;
        if (ZV_status st = ZVI_FmuDividersIndexGet(s, rate_of(*device), increment, &timer, &divider); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_HwFmuGroupRateSet(s, l1, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, timer, divider); ZV_ERROR_P(st))
            return st;
    }

    const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(device->handle);
    if (!l2_in_range(*s, l2) || !s->l2[l2].allocated)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    device->fmu->l2_group = l2;
    ZVI_fmu_l2_group &g2 = s->l2[l2];
    g2.shaping_type = ZV_FMU_SHAPING_STRICT;
    g2.parent_l1 = static_cast<ZV_U16>(l1);
    g2.fixed_fifos = 1;
    // This sends channels later set up on the group down the software-descriptor path of
    // ZVI_HwMixedFlowChannelInit and makes their enable return at once. An HSPOS group keeps the
    // mode it had.
    if (kind == kUpiKindAtm || kind == kUpiKindHdlc)
        g2.mode = ZV_MODE_SW;
    // The queue is the number of the group's first FIFO, the same slot 0 that the loop at the end
    // allocates for this kind.
    if (kind == kUpiKindHspos && port->hspi_selector)
        device->hw_queue = static_cast<ZV_U16>(l2 * ZVI_FMU_FIFOS_PER_L2);
    if (ZV_status st = ZVI_FmuL2SelectModeSet(ZV_FMU_SHAPING_STRICT, nullptr, device->handle); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_HwFmuGroupCreditLimitSet(s, l2, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, ZVI_FMU_DEVICE_CREDIT, 1);
        ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_FmuL2GroupSet(s, l2, 0, 1, static_cast<ZV_U16>(l1), g2.child_select_mode, 1); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_HwFmuL1GCRSet(s, l1, l2, 1); ZV_ERROR_P(st))
        return st;

    // The kind and index are recorded whether or not TOD is in use; the hardware is set only if
    // the port has a TOD mode and the device has an SA device.
    device->tod_kind = kFmuMixedTodL1Group;
    device->tod_index = l1;
    if (port->tod_mode && device->sa_device)
        if (ZV_status st = ZVI_HwDeviceTodSet(chip, device, kFmuMixedTodL1Group, l1); ZV_ERROR_P(st))
            return st;
    // ATM and HDLC devices take slots 0 to 7, HSPOS only slot 0. The FIFO number handed back is
    // not needed, since slots are addressed through the group.
    for (ZV_U32 slot = 0; slot < fifos; slot++) {
        ZV_U32 fifo = 0;
        if (ZV_status st = ZVI_FmuL3GroupAlloc(s, l2, ZV_FMU_SHAPING_STRICT, nullptr, slot, &fifo); ZV_ERROR_P(st))
            return st;
    }
    // Only ATM and HDLC devices get transmit queues, one for each of the 8 FIFOs; HSPOS is
    // finished once its FIFO is allocated.
    if (queues)
        return ZVI_FmuL2GroupSetTxQueues(device->handle, fifos);
    return ZV_OK;
}

void ZVI_HwUpiTqIndexFind(ZV_U32 *queue_index, ZV_U32 *queue, ZV_U32 index, const ZVI_device_record *device)
{
    if (!queue_index || !queue || !device)
        return;
    // The queue argument is both input and output, so queue_index must be computed before it is
    // overwritten. Without an FMU record, index 1, PHY 2 and queue 3 give ((1 + 1) * 4 + 2) * 4 +
    // 3 = 43, and queue becomes 0. With one, the index is the queue's FIFO in the device's L2
    // group and queue becomes 1. A null pointer leaves both outputs untouched.
    if (device->fmu) {
        *queue_index = ZVI_FmuL2GroupIndexGet(device->handle) * ZVI_FMU_FIFOS_PER_L2 + *queue;
        *queue = 1;
    } else {
        *queue_index = ((index + 1) * 4 + device->phy) * 4 + *queue;
        *queue = 0;
    }
}

ZV_status ZVI_HwFmuHdlcDeviceRateModify(ZVI_device_record *device)
{
    (void)device;
    // Refused for every device, with nothing changed, so a caller must not take the new rate as
    // applied.
    return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
}

} // extern "C"
