/*
 * EFM bonding, transmit side: the BFTDs and TPT entries of the groups over
 * UPI links, the member links' TCPT entries, and the BTPT of the groups
 * over Ethernet (see zvi_efm_bonding.h).
 *
 * A member's TCPT entry is rewritten in state 5, which the firmware skips;
 * a disable is only a request (state bit 1) until the firmware sets status
 * bit 24, and only that acknowledgement lets the link be enabled again.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/efm_bonding/zvi_efm_bonding"
#include "core/zvi_status.h"

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

#include <array>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_records.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"

using namespace zvi::efm;

namespace {

constexpr ZV_U32 kBftdSize = 1024;
constexpr ZV_U32 kPortGroupEfm = 14;
// A group's counter lies at the QAT bus address plus its number times 32, so counter 3 is 96 bytes
// in; the flush of a link computes that address.
constexpr ZV_U32 kCounterVbus = 23, kCounterBytes = 32;
constexpr ZV_U32 kBtptAlign = 782;
// The per-group transmit user data keeps 18 bits, so values up to 262143 pass through unchanged.
constexpr ZV_U32 kTxUserDataMask = 0x3FFFFu;
/* The member TCPT words a link add overwrites, besides the queue and
   control word at 0x04 that the entry's rebuild writes (state word last). */
constexpr std::array<ZV_U32, 5> kPlainWords{0x00, 0x08, 0x10, 0x20, 0x14};

// Yields ZVI_TPT_NO_INDEX when the chip has no TPT registered, so a caller has one value to test
// for failure.
ZV_U32 group_tpt_index(ZV_U32 chip, ZV_U32 n)
{
    const ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    return tpt ? ZVI_TptIndexPkt(chip, tpt, ZVI_EFM_PORT, n, 0) : ZVI_TPT_NO_INDEX;
}

/* A transmit side is enabled in states 0 and 2, disabled in 1 and 3. */
bool tx_disabled(ZV_U32 state) { return (state & ZV_EFM_BONDING_LINK_TX_DISABLED) != 0; }

// Looks up a link by the index part of its handle alone. A table not yet allocated, an index past
// max_links and a free slot all give null, so callers can pass stale entries of a group's link
// list and skip them.
ZVI_efm_enet_link *enet_link(ZVI_efm_enet_module *m, ZV_handle h)
{
    const ZV_U32 n = zvi::handle_index(h);
    return m->links && n < m->max_links && m->links[n].in_use ? &m->links[n] : nullptr;
}

} // namespace

extern "C" {

// Returns 0 when the handle does not resolve to a UPI packet device. The entry belongs to the
// device's own channel, so bonding overlays words in it rather than owning a separate one.
uintptr_t ZVI_EfmBondingTcptEntry(ZV_U32 chip, ZV_handle device)
{
    const ZVI_upi_pkt_device *d = member_of(device);
    if (!d)
        return 0;
    // The port group is the device's port index plus ZVI_UPI_PKT_GROUP_FIRST; the link removal has
    // to derive the same group when it rebuilds this entry.
    return ZVI_PktGlobalTcptEntry(chip, zvi::handle_index(d->serial.head.port) + ZVI_UPI_PKT_GROUP_FIRST,
                                  &d->serial.head);
}

/* ---- over UPI links ------------------------------------------------------------ */

ZV_status ZVI_EfmBondingTxCommit(ZV_U32 chip, ZVI_efm_module *m)
{
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!groups || !m)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // One TPT entry is reserved per group up front; group creation later only looks the index up
    // and fails if there is none.
    for (ZV_U32 n = 0; n < m->max_groups; n++)
        if (ZV_status s = ZVI_TptAllocateEntry(chip, ZVI_TPT_SLOT_EFM, 1, n); ZV_ERROR_P(s))
            return s;
    // The QAT's bus address ends up in this port group's qat_bus, which is handed on below and
    // read again by the link flush to find the group counters.
    if (ZV_status s = ZVI_PktQatAlloc(chip, m->max_groups, &groups[kPortGroupEfm]); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ta_set(chip, ZVI_EFM_TA_QAT, groups[kPortGroupEfm].qat_bus); ZV_ERROR_P(s))
        return s;
    // One BFTD per possible group, in group order. The host address is what group creation writes
    // through, and its being non-zero is also the sign that this commit got this far.
    m->bftd = chip_table(chip, ZVI_EFM_VBUS_TABLES, m->max_groups * ZVI_EFM_BFTD_BYTES, 64);
    if (!m->bftd.host)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    return ta_set(chip, ZVI_EFM_TA_BFTD, m->bftd.bus);
}

// Depends on the commit having run: it needs the BFTD table and the group's TPT entry. The group's
// handle must already be set, because it is copied into the queue context.
ZV_status ZVI_EfmBondingTxGroupCreate(ZV_U32 chip, ZVI_efm_module *m, ZV_U32 n)
{
    namespace b = zvi::efm::bftd;
    if (!m || n >= m->max_groups || !m->bftd.host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The index is resolved before the group record or its BFTD is written, so a failed lookup
    // leaves both as they were.
    const ZV_U32 index = group_tpt_index(chip, n);
    ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    if (index == ZVI_TPT_NO_INDEX || !tpt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_efm_group &g = m->groups[n];
    // Kept for later calls: a link add puts it in the member's control word, and the group flush
    // uses it to name the queue.
    g.tpt_index = index;
    /* The transmit channels' queue context: a packet device numbered by
       the group on the module's port, its queue types unset. */
    g.tx_head = ZVI_device_record{};
    g.tx_head.type = ZVI_DEV_HDLC;
    g.tx_head.phy = n;
    g.tx_head.handle = g.handle;
    g.tx_head.port = zvi::handle_make(ZVI_HANDLE_PORT, 0, chip, ZVI_EFM_PORT);
    g.tx_head.field_255 = 255;
    for (ZV_U8 &t : g.tx_head.tq_types)
        t = ZVI_TQ_UNSET;
    const uintptr_t e = m->bftd.host + uintptr_t{n} * ZVI_EFM_BFTD_BYTES;
    (void)ZVI_memclr(e, ZVI_EFM_BFTD_BYTES);
    // The TPT field takes the index times 4, so index 10 is stored as 40.
    b::Word4::store(e, b::Word4::pack(b::Word4::tpt(4 * index), b::Word4::size(kBftdSize)));
    b::Word16::store(e, b::Word16::pack(b::Word16::none(0xFFFF)));
    b::Word56::store(e, b::Word56::pack(b::Word56::group(n)));
    // The TPT entry is cleared last, after the descriptor that refers to it is complete, and its
    // status becomes the result of the creation.
    return ZVI_TptClear(tpt, chip, index, 0, 0, 0);
}

ZV_status ZVI_EfmBondingTxGroupFlush(ZV_U32 chip, ZVI_efm_group *g)
{
    if (!g)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_PsuSwTqFlush(chip, g->tpt_index, 0);
}

// Only the group flag can be changed here. A command without that bit succeeds and changes
// nothing, though data must be non-null even then; with the bit, data is read as a single byte.
ZV_status ZVI_EfmBondingTxGroupModify(ZVI_efm_module *m, ZVI_efm_group *g, ZV_U32 command, const void *data)
{
    namespace t = zvi::efm::tcpt;
    if (!m || !g || !data)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!(command & ZV_EFM_BONDING_GROUP_MOD_FLAG))
        return ZV_OK;
    // The whole byte is remembered so that links added later take the flag from the configuration,
    // while the entries receive just bit 0: a value of 2 is stored as 2 but written to members as
    // 0.
    g->config.group_flag = *static_cast<const ZV_U8 *>(data);
    // Members already in the group carry their own copy of the flag, so each one is updated. A
    // handle or device that no longer resolves is passed over without an error.
    for (ZV_U32 p = 0; p < g->link_count; p++)
        if (const ZVI_efm_link_entry *l = link_of(m, g->links[p]))
            if (const uintptr_t e = ZVI_EfmBondingTcptEntry(m->chip, l->device))
                t::Control::group_flag.update(e, g->config.group_flag & 1);
    return ZV_OK;
}

// Turns a plain UPI device's entry into a bonded member: work out the new words, save the old ones
// in the link record, then rewrite the entry between two writes of the state word.
ZV_status ZVI_EfmBondingTxLinkAdd(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZVI_efm_link_entry *l)
{
    namespace t = zvi::efm::tcpt;
    if (!m || !g || !l)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_upi_pkt_device *d = member_of(l->device);
    const uintptr_t e = ZVI_EfmBondingTcptEntry(chip, l->device);
    if (!d || !e)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    /* The member's shaping word is worked out before the entry is touched:
       a rate the scheduler refuses leaves the device's own entry as it was
       (the device does not become a link). */
    ZV_U32 control = t::Control::pack(t::Control::group_flag(g->config.group_flag & 1),
                                      t::Control::link_flag(l->link_flag & 1), t::Control::tpt(g->tpt_index));
    ZV_U32 shaping = 0;
    const ZVI_device_record &h = d->serial.head;
    // Two settings mean no limit: both halves all ones, or both zero. High 0 with low 5000 is a
    // limit of 5000, and high 1 with low 0 is a limit of 0x100000000.
    const bool limited = !(h.rate_limit_high == 0xFFFFFFFFu && h.rate_limit_low == 0xFFFFFFFFu) &&
                         (h.rate_limit_high | h.rate_limit_low) != 0;
    if (limited) {
        const ZV_U64 rate = ZV_U64{h.rate_limit_high} << 32 | h.rate_limit_low;
        if (ZV_status s = ZVI_PsuHierShapingConfig(chip, rate, &shaping); ZV_ERROR_P(s))
            return s;
        // The shaped bit is set only together with a shaping word the scheduler has produced;
        // otherwise the entry gets a shaping word of 0 and the bit stays clear.
        control = t::Control::put(control, t::Control::shaped(1));
    }
    // The earlier words must be read before the state is changed below. Read afterwards, the saved
    // state word would hold the rewriting state, and a removal would put that back.
    for (ZV_U32 i = 0; i < kPlainWords.size(); i++)
        l->plain_words[i] = zvl_be_load32(e + kPlainWords[i]);
    // From here until the full store of Word20 the entry is inconsistent, and the rewriting state
    // keeps the firmware from acting on it.
    t::Word20::update(e, t::Word20::state(t::kStateRewriting));
    t::Status::store(e, t::kStatusAdded);
    t::Word4::store(e, 0);
    t::Group::store(e, g->number);
    t::Control::store(e, control);
    t::Shaping::store(e, shaping);
    // Written last and as a whole word, so the state becomes enabled only once the group, control
    // and shaping words are in place. The parameter is cut to 16 bits: 0x12345 is stored as
    // 0x2345.
    t::Word20::store(e, t::Word20::pack(t::Word20::link_value(static_cast<ZV_U16>(l->tx_param)),
                                        t::Word20::state(t::kStateEnabled)));
    // A link configured in state 1 or 3 goes straight to stopped, with the status written before
    // the state, instead of going through a disable request.
    if (tx_disabled(l->state)) {
        t::Status::store(e, t::kStatusStopped);
        t::Word20::update(e, t::Word20::state(t::kStateDisabled));
    }
    return ZV_OK;
}

// Undoes the add in two steps: the saved words go back into the entry, then the device's ordinary
// entry is rebuilt. The link record must still hold the plain_words the add saved.
ZV_status ZVI_EfmBondingTxLinkRemove(ZV_U32 chip, ZVI_efm_module *m, void *, ZVI_efm_link_entry *l)
{
    if (!m || !l)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_upi_pkt_device *d = member_of(l->device);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!d || !groups)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    // The same port group that ZVI_EfmBondingTcptEntry uses, so the rebuild reaches the entry
    // restored just below.
    const ZV_U32 group = zvi::handle_index(d->serial.head.port) + ZVI_UPI_PKT_GROUP_FIRST;
    /* The rebuild below writes a single-flow device's entry only in part;
       the bonding words must not stay behind in it (word 0 would name an
       FTD to the firmware, 0x20 hold the bonding status), nor may the
       entry be written whole, which would drop the transmit ring words of
       the device's own channel. So the words the add changed get their
       earlier values back, the state word last, while the entry is marked
       as being rewritten. */
    if (const uintptr_t e = ZVI_EfmBondingTcptEntry(chip, l->device)) {
        namespace t = zvi::efm::tcpt;
        t::Word20::state.update(e, t::kStateRewriting);
        // The last word of the list is the state word at 0x14, so its store both restores the
        // device's old state and ends the rewriting state set above.
        for (ZV_U32 i = 0; i < kPlainWords.size(); i++)
            zvl_be_store32(e + kPlainWords[i], l->plain_words[i]);
    }
    return ZVI_PktGlobalTcptCreate(chip, &groups[group], zvi::upi_pkt::phy_index(*d), 0, &d->serial.head,
                                   d->serial.head.flow_mode);
}

// Applies the changes selected by the command bits, which can be combined. The flag and parameter
// are copied into the link record here; l->state is only read, so the caller has to update it, and
// after this call, since the transition is judged from the old value.
ZV_status ZVI_EfmBondingTxLinkModify(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_link_entry *l, ZV_U32 command,
                                     const ZV_efm_bonding_link *config)
{
    namespace t = zvi::efm::tcpt;
    if (!m || !l || !config)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t e = ZVI_EfmBondingTcptEntry(chip, l->device);
    if (!e)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (command & ZV_EFM_BONDING_LINK_MOD_FLAG) {
        // The fields are updated in the live entry without the rewriting state, as each one is a
        // self-contained change that leaves its neighbours alone.
        t::Control::link_flag.update(e, config->link_flag & 1);
        l->link_flag = config->link_flag;
    }
    if (command & ZV_EFM_BONDING_LINK_MOD_TX_PARAM) {
        t::Word20::link_value.update(e, static_cast<ZV_U16>(config->tx_param));
        l->tx_param = config->tx_param;
    }
    if (command & ZV_EFM_BONDING_LINK_MOD_STATE) {
        // Only a change of the transmit side matters: 0 to 1 disables, 3 to 2 enables, and 0 to 2
        // does nothing here.
        const bool was = tx_disabled(l->state), will = tx_disabled(config->state);
        if (!was && will)
            return ZVI_EfmBondingTxLinkDisable(chip, l);
        // The enable can be refused while the firmware has not yet stopped the link; a flag or
        // parameter changed by the same command stays changed in that case.
        if (was && !will)
            return ZVI_EfmBondingTxLinkEnable(chip, l);
    }
    return ZV_OK;
}

// Returns as soon as the request is posted and does not wait. The caller polls
// ZVI_EfmBondingTxLinkIsDisabled to learn when the link has stopped.
ZV_status ZVI_EfmBondingTxLinkDisable(ZV_U32 chip, ZVI_efm_link_entry *l)
{
    namespace t = zvi::efm::tcpt;
    const uintptr_t e = l ? ZVI_EfmBondingTcptEntry(chip, l->device) : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    t::Word20::disable.update(e, 1);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingTxLinkEnable(ZV_U32 chip, ZVI_efm_link_entry *l)
{
    namespace t = zvi::efm::tcpt;
    const uintptr_t e = l ? ZVI_EfmBondingTcptEntry(chip, l->device) : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    // Without this check, an enable could overtake a disable the firmware is still carrying out.
    if (!t::Status::stopped.load(e))
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_LINK_NOT_DISABLED);
    // The request is withdrawn before the acknowledgement is cleared; the other way round, the
    // entry would for a moment show a standing request with no acknowledgement.
    t::Word20::disable.update(e, 0);
    t::Status::stopped.update(e, 0);
    return ZV_OK;
}

// The answer shares the return value with the errors: 0 while the link has not stopped, the
// non-zero stopped bit once it has, or an error status if the entry cannot be found.
ZV_status ZVI_EfmBondingTxLinkIsDisabled(ZV_U32 chip, ZVI_efm_link_entry *l)
{
    const uintptr_t e = l ? ZVI_EfmBondingTcptEntry(chip, l->device) : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    return zvi::efm::tcpt::Status::stopped.load(e);
}

// Forces a link to stopped without waiting for the firmware's acknowledgement, first giving back
// the descriptor the entry may still hold.
ZV_status ZVI_EfmBondingTxLinkFlush(ZV_handle link)
{
    namespace t = zvi::efm::tcpt;
    const ZV_U32 chip = zvi::handle_chip(link);
    ZVI_efm_module *m = ZVI_EfmModule(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_link_entry *l = link_of(m, link);
    const uintptr_t e = l ? ZVI_EfmBondingTcptEntry(chip, l->device) : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_EFM_VBUS_DESC);
    // The status bit is inverted: set means no descriptor, so a clear bit means the held word has
    // to be dealt with.
    const bool holds = !t::Status::no_descriptor.load(e);
    /* The held word is the firmware's: a descriptor outside virtual bus 15
       is dropped, not followed, and the link still stops. */
    uintptr_t held_host = 0;
    // This both validates the held word and yields its host address, which the FIFO put needs
    // further down.
    const bool outside =
        holds && ZV_ERROR_P(ZVI_HostOfChipWord(chip, ZVI_EFM_VBUS_DESC, t::Held::load(e), 16, &held_host));
    /* The FIFO number is the firmware's too: a put it would refuse is known
       before the descriptor's counter moves, and then nothing changes, so a
       later flush still gives the descriptor back. */
    if (holds && !outside && t::Status::counted.load(e))
        if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, zmm, t::Status::fifo.load(e), t::Held::load(e)); ZV_ERROR_P(s))
            return s;
    // The checks above leave the entry untouched; from this point the firmware is kept off it
    // while the descriptor is released.
    t::Word20::state.update(e, t::kStateRewriting);
    if (outside) {
        t::Status::store(e, t::kStatusStopped);
        t::Word20::state.update(e, t::kStateDisabled);
        // The caller gets an error even though the link is now stopped, because the held
        // descriptor was not given back.
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    }
    if (holds) {
        const ZV_U32 held = t::Held::load(e);
        ZV_U32 left = 0;
        // Drops the link's reference in the counter 14 bytes into the descriptor; left receives
        // what remains.
        if (ZV_status s = ZVI_ZmmAtomicDecrement(chip, zmm, 1, held + 14, &left); ZV_ERROR_P(s))
            return s;
        // Only the low 15 bits count, so a remainder of 0x8000 is treated as zero and 0x8002 as
        // two. A zero remainder, or a status without the counted bit, skips the FIFO put and the
        // group counter.
        if ((left & 0x7FFFu) != 0 && t::Status::counted.load(e)) {
            const ZV_U32 fifo = t::Status::fifo.load(e);
            if (ZV_status s = ZVI_ZmmFifoPut(chip, zmm, fifo, held, held_host, 1);
                ZV_ERROR_P(s))
                return s;
            // The group counter goes down only after the put has succeeded, so it does not account
            // for a descriptor that never reached the FIFO.
            ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
            const ZV_U32 counter = t::Word44::counter.load(e);
            if (groups && groups[kPortGroupEfm].qat_bus) {
                const ZV_U8 cbus = ZVI_MemoryBusOfVirtualBus(map, kCounterVbus);
                if (ZV_status s = ZVI_ZmmAtomicDecrement(chip, cbus, 1, groups[kPortGroupEfm].qat_bus +
                                                                           counter * kCounterBytes,
                                                         nullptr);
                    ZV_ERROR_P(s))
                    return s;
            }
        }
    }
    // Status first, then state, so that when the entry reads disabled its status already says
    // stopped.
    t::Status::store(e, t::kStatusStopped);
    t::Word20::state.update(e, t::kStateDisabled);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingTxLinkSetRateLimit(ZV_handle device, ZV_U32 rate)
{
    namespace t = zvi::efm::tcpt;
    const ZVI_upi_pkt_device *d = member_of(device);
    if (!d || d->serial.head.type != 1)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    const uintptr_t e = ZVI_EfmBondingTcptEntry(zvi::handle_chip(device), device);
    if (!e)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (rate == 0)
        t::Control::shaped.update(e, 0);
    t::Shaping::store(e, rate);
    return ZV_OK;
}

/* ---- over Ethernet ------------------------------------------------------------- */

uintptr_t ZVI_EfmBondingBtptArea(const ZVI_efm_enet_module *m, ZV_U32 group)
{
    // Null until the Ethernet commit has set btpt_groups, so the callers' test for 0 also catches
    // use before the commit.
    if (!m || !m->btpt_groups)
        return 0;
    // An area is a header followed by max_links_per_group slots, and the areas lie back to back.
    // The commit, the clearing and the user data use the same formula and must change with it. The
    // caller keeps group below max_groups.
    const ZV_U32 area = ZVI_EFM_BTPT_SLOT_BYTES * m->max_links_per_group + ZVI_EFM_BTPT_HEADER_BYTES;
    return m->btpt_groups + uintptr_t{group} * area;
}

ZV_status ZVI_EfmBondingEnetTxCommit(ZV_U32 chip, ZVI_efm_enet_module *m)
{
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 area = ZVI_EFM_BTPT_SLOT_BYTES * m->max_links_per_group + ZVI_EFM_BTPT_HEADER_BYTES;
    // The allocation has a head of ZVI_EFM_BTPT_HEAD bytes in front of the first group's area,
    // counted once rather than per group.
    m->btpt = chip_table(chip, ZVI_EFM_VBUS_TABLES, m->max_groups * area + ZVI_EFM_BTPT_HEAD, kBtptAlign);
    if (!m->btpt.host)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // The host pointer and the bus address below skip the same head, so driver and hardware agree
    // on where group 0 starts.
    m->btpt_groups = m->btpt.host + ZVI_EFM_BTPT_HEAD;
    return ta_set(chip, ZVI_EFM_TA_BTPT, m->btpt.bus + ZVI_EFM_BTPT_HEAD);
}

ZV_status ZVI_EfmBondingEnetTxGroupCreate(ZV_U32 chip, ZVI_efm_enet_module *m, ZVI_efm_enet_group *g, ZV_U16 pool,
                                          ZV_U8 subtype2)
{
    namespace b = zvi::efm::btpt;
    const uintptr_t a = g ? ZVI_EfmBondingBtptArea(m, g->number) : 0;
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    (void)ZVI_memclr(a, ZVI_EFM_BTPT_SLOT_BYTES * m->max_links_per_group + ZVI_EFM_BTPT_HEADER_BYTES);
    b::Word0::store(a, b::Word0::pack(b::Word0::none(0xFFFF), b::Word0::ff(0xFF)));
    // The active count starts at 0 and is raised by ZVI_EfmBondingOverEnetTxLinkAdd. The config5
    // bit is bit 7 of tx_param: 0x80 gives 1 and 0x7F gives 0.
    b::Word4::store(a, b::Word4::pack(b::Word4::active(0), b::Word4::config5((g->config.tx_param >> 7) & 1),
                                      b::Word4::group_flag(g->config.group_flag & 1), b::Word4::subtype2(subtype2 & 1),
                                      b::Word4::pool(pool)));
    /* The driver's own address of the allocation, as the firmware has it. */
    b::Address::store(a, static_cast<ZV_U32>(m->btpt.host));
    zvl_be_store8(a + b::kHeaderGroup, g->number);
    zvl_be_store8(a + b::kHeaderGroup + 1, 0);
    const ZV_U32 area = ZVI_EFM_BTPT_SLOT_BYTES * m->max_links_per_group + ZVI_EFM_BTPT_HEADER_BYTES;
    // The user data is the byte offset of the group's area from the first one: with an area of 256
    // bytes, group 3 would get 768. An offset above 262143 would lose its high bits.
    const ZV_U32 word = (area * g->number) & kTxUserDataMask;
    return ZVI_SaDeviceTxUDSet(chip, &g->device.head, &word);
}

// Takes the flag from the group's configuration, so the caller stores the new value there first.
ZV_status ZVI_EfmBondingOverEnetTxGroupModify(ZVI_efm_enet_module *m, ZVI_efm_enet_group *g)
{
    const uintptr_t a = g ? ZVI_EfmBondingBtptArea(m, g->number) : 0;
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvi::efm::btpt::Word4::group_flag.update(a, g->config.group_flag & 1);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingOverEnetTxLinkAdd(ZVI_efm_enet_module *m, ZVI_efm_enet_group *g)
{
    const uintptr_t a = g ? ZVI_EfmBondingBtptArea(m, g->number) : 0;
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Publishes the count already kept in the group; it adds nothing itself, so active_count must
    // be brought up to date before the call.
    zvi::efm::btpt::Word4::active.update(a, g->active_count);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingOverEnetUpdateBtpt(ZVI_efm_enet_module *m, ZVI_efm_enet_group *g)
{
    // This call also stands in for the argument checks: a null module or group fails here, before
    // either is dereferenced below.
    if (ZV_status s = ZVI_EfmBondingOverEnetTxLinkAdd(m, g); ZV_ERROR_P(s))
        return s;
    const uintptr_t a = ZVI_EfmBondingBtptArea(m, g->number);
    // The whole array is walked rather than a count of links, so free positions between members do
    // no harm.
    for (ZV_U32 p = 0; p < ZVI_EFM_MAX_LINKS_PER_GROUP; p++) {
        const ZVI_efm_enet_link *l = g->links[p] == ZVI_EFM_NONE ? nullptr : enet_link(m, g->links[p]);
        // The position is checked against the slot count the areas were sized for; a larger one
        // would write into the next group's area. The transmit state is not tested here, so
        // inactive links with a valid position get their weight too.
        if (l && l->btpt_position < m->max_links_per_group)
            zvl_be_store8(a + ZVI_EFM_BTPT_HEADER_BYTES + ZVI_EFM_BTPT_SLOT_BYTES * l->btpt_position,
                          static_cast<ZV_U8>(l->weight));
    }
    return ZV_OK;
}

/* The slots of the active links: weight, fragment size / 2, device, header. */
ZV_status ZVI_EfmBondingOverEnetBtptLinkUpdate(ZVI_efm_enet_group *g, ZVI_efm_enet_module *m)
{
    namespace b = zvi::efm::btpt;
    const uintptr_t a = g ? ZVI_EfmBondingBtptArea(m, g->number) : 0;
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 p = 0; p < ZVI_EFM_MAX_LINKS_PER_GROUP; p++) {
        const ZVI_efm_enet_link *l = g->links[p] == ZVI_EFM_NONE ? nullptr : enet_link(m, g->links[p]);
        // State 0 marks an active link; the slots of the others keep their present contents.
        if (!l || l->tx_state != 0 || l->btpt_position >= m->max_links_per_group)
            continue;
        const uintptr_t slot = a + ZVI_EFM_BTPT_HEADER_BYTES + ZVI_EFM_BTPT_SLOT_BYTES * l->btpt_position;
        // The whole first word is replaced, device included. Halving drops an odd byte: 512 and
        // 513 both give 256.
        b::Slot0::store(slot, b::Slot0::pack(b::Slot0::weight(static_cast<ZV_U8>(l->weight)),
                                             b::Slot0::frag(l->tx_frag_size / 2), b::Slot0::device(l->device_index)));
        // The header field is written to its full width with zeros after the header, so a shorter
        // header leaves no tail of a longer earlier one.
        for (ZV_U32 k = 0; k < ZVI_EFM_MAX_HEADER; k++)
            zvl_be_store8(slot + b::kSlotHeader + k, k < l->header_length ? l->header[k] : 0);
        zvl_be_store8(slot + b::kSlotHeaderLength, l->header_length);
    }
    return ZV_OK;
}

ZV_status ZVI_EfmBondingOverEnetTxFragUpdate(ZVI_efm_enet_group *g, ZVI_efm_enet_module *m)
{
    namespace b = zvi::efm::btpt;
    const uintptr_t a = g ? ZVI_EfmBondingBtptArea(m, g->number) : 0;
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 p = 0; p < ZVI_EFM_MAX_LINKS_PER_GROUP; p++) {
        const ZVI_efm_enet_link *l = g->links[p] == ZVI_EFM_NONE ? nullptr : enet_link(m, g->links[p]);
        if (!l || l->tx_state != 0 || l->btpt_position >= m->max_links_per_group)
            continue;
        const uintptr_t slot = a + ZVI_EFM_BTPT_HEADER_BYTES + ZVI_EFM_BTPT_SLOT_BYTES * l->btpt_position;
        // An update rather than a store: it changes weight and fragment size but preserves the
        // device number, and the header bytes are not touched, so the slot must have been filled
        // by ZVI_EfmBondingOverEnetBtptLinkUpdate beforehand.
        b::Slot0::update(slot, b::Slot0::weight(static_cast<ZV_U8>(l->weight)), b::Slot0::frag(l->tx_frag_size / 2));
    }
    return ZV_OK;
}

} // extern "C"
