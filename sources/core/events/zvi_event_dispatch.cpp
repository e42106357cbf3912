/*
 * Event dispatch: the class table (the roles and invariants are in
 * zvi_event_dispatch.h).
 */
#define ZVI_SOURCE "../sources/core/events/zvi_event_dispatch"
#include "core/zvi_status.h"

#include "core/events/zvi_event_dispatch.h"

#include <atomic>

#include "core/events/zvi_event_service.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "hardware/zelvane3/zvi_hw_sa.h"

namespace {

constexpr ZV_U32 kNone = ZVI_EVENT_CALLBACKS; /* a role without a type: never called */
constexpr ZV_U32 kNoTag = 0xFFFFFFFFu;        /* the tag of an event no object is known for */

/* The callback types that stand for each role on one path. */
struct PathTypes {
    // Both tables below fill these fields by position, so a field added or moved here must be
    // added or moved in both. Each value is an index into the event-callback table.
    ZV_U32 rx, tx, st, gen, bs, bnd, c14, hc, b31;
};
constexpr PathTypes kInterruptPath{ZVI_EVENT_TYPE_RX_IRQ,       ZVI_EVENT_TYPE_TX_IRQ,       ZVI_EVENT_TYPE_STATUS_IRQ,
                                   ZVI_EVENT_TYPE_CLASS0_IRQ,   ZVI_EVENT_TYPE_BRIDGING_IRQ, ZVI_EVENT_TYPE_BUNDLE_IRQ,
                                   ZVI_EVENT_TYPE_CLASS14_IRQ,  ZVI_EVENT_TYPE_HC_IRQ,       ZVI_EVENT_TYPE_B31_IRQ};
// The polled path has no type for its last role, so a class 48 event with bit 13 set reaches a
// callback on the interrupt path and none when polled.
constexpr PathTypes kPolledPath{ZVI_EVENT_TYPE_RX_POLL,       ZVI_EVENT_TYPE_TX_POLL,       ZVI_EVENT_TYPE_STATUS_POLL,
                                ZVI_EVENT_TYPE_CLASS0_POLL,   ZVI_EVENT_TYPE_BRIDGING_POLL, ZVI_EVENT_TYPE_BUNDLE_POLL,
                                ZVI_EVENT_TYPE_CLASS14_POLL,  ZVI_EVENT_TYPE_HC_POLL,       kNone};

/* Word 0 flags the table tests. */
constexpr bool bit(ZV_U32 word0, unsigned b) { return (word0 >> b) & 1u; }

/* The event-callback table as one dispatch reads it, when it begins. */
struct Callbacks {
    ZVI_event_callback type[ZVI_EVENT_CALLBACKS];

    // Each entry is loaded atomically, but the table is not copied as one unit: a registration
    // made during the loop may or may not be seen. Once copied, an entry stays fixed for this
    // dispatch, so a callback replaced meanwhile can still be called once more.
    static Callbacks read()
    {
        Callbacks c{};
        for (ZV_U32 t = 0; t < ZVI_EVENT_CALLBACKS; t++)
            c.type[t] = ZVI_EventCallbackGet(t);
        return c;
    }
    // The bound turns kNone into a null callback, so the call helpers need no test for roles a
    // path lacks.
    ZVI_event_callback operator[](ZV_U32 t) const { return t < ZVI_EVENT_CALLBACKS ? type[t] : nullptr; }
};

/* One entry being dispatched: its fields, its chip, its path and the
   callbacks it calls. */
struct Event {
    ZV_U32 chip, word0, word1;
    // A reference is enough because it is bound to one of the two constant path tables, which
    // outlive every event.
    const PathTypes &path;
    zvi::ChipContext ctx;
    Callbacks callbacks;

    ZV_U32 cls() const { return zvi::event_queue::kClass.get(word0); }
    // Bits 16 to 23 of word 0: 0x00250000 gives 0x25. Several classes also test bits of this range
    // as flags or cut it differently.
    ZV_U32 s() const { return (word0 >> 16) & 0xFFu; }
    // Word 1 splits into two halves: 0x00120034 gives n() 0x12 and k() 0x34.
    ZV_U32 n() const { return word1 >> 16; }
    ZV_U32 k() const { return word1 & 0xFFFFu; }

    // Word 0 is put between the two arguments, so the callback sees (who, word 0, data). A type
    // with no registered callback is skipped silently.
    void call(ZV_U32 type, ZV_U32 who, ZV_U32 data) const
    {
        if (ZVI_event_callback cb = callbacks[type])
            cb(who, word0, data);
    }
    // Word 0 is not added here, unlike in call; a class whose callback needs it passes it as one
    // of the four words.
    void call4(ZV_U32 type, ZV_U32 who, ZV_U32 a, ZV_U32 b, ZV_U32 c) const
    {
        // Cast through the generic callback type: the callback was registered as the four-word kind.
        if (ZVI_event_callback cb = callbacks[type])
            reinterpret_cast<ZVI_event_callback4>(reinterpret_cast<ZV_callback>(cb))(who, a, b, c);
    }
    // Module handlers receive callbacks in this generic form and make the call themselves. The
    // result is null when nothing is registered.
    ZV_callback raw(ZV_U32 type) const { return reinterpret_cast<ZV_callback>(callbacks[type]); }
    ZVI_event_roles roles() const { return {callbacks[path.rx], callbacks[path.tx], callbacks[path.st]}; }
    /* The status callback with no object: (-1, word 0, word 1). */
    void unknown() const { call(path.st, kNoTag, word1); }
};

/* ---- lookups: false ends the dispatch without a call ------------------------------ */

enum Dir { Rx, Tx };

ZVI_channel_block &block_of(const zvi::ChipContext &c, Dir d)
{
    return d == Rx ? *c.find<zvi::slot::RxChannels>() : *c.find<zvi::slot::TxChannels>();
}

/* The slot of record n of channel group g, n bounded by the group. */
ZVI_channel_slot *group_slot(const zvi::ChipContext &c, Dir d, ZV_U32 g, ZV_U32 n)
{
    // The group number is checked before it indexes the group array, and n before it is added to
    // the base, so an event cannot reach a record of the neighbouring group. With base 100 and
    // limit 32, n 5 gives record 105 and n 32 is refused.
    if (g >= ZVI_CHANNEL_GROUPS)
        return nullptr;
    const ZVI_channel_group &group = block_of(c, d).group[g];
    if (n >= group.limit)
        return nullptr;
    return d == Rx ? zvi::slot::RxChannel::slot(c, group.base + n) : zvi::slot::TxChannel::slot(c, group.base + n);
}

// The tag is written only on success, so callers must test the result before using it.
bool group_tag(const Event &e, Dir d, ZV_U32 g, ZV_U32 &tag)
{
    const ZVI_channel_slot *slot = group_slot(e.ctx, d, g, e.n());
    if (!slot)
        return false;
    tag = slot->tag;
    return true;
}

// Takes the chip-wide channel index, where group_tag takes a number relative to its group.
bool index_tag(const Event &e, Dir d, ZV_U32 index, ZV_U32 &tag)
{
    const ZVI_channel_slot *slot =
        d == Rx ? zvi::slot::RxChannel::slot(e.ctx, index) : zvi::slot::TxChannel::slot(e.ctx, index);
    if (!slot)
        return false;
    tag = slot->tag;
    return true;
}

bool serial_of(const Event &e, ZV_U32 &serial) { return !ZV_ERROR_P(ZVI_HwSerialIndex(e.chip, e.s(), &serial)); }

/* The packet port group of the port that raised the event. */
bool pgrp_of(const Event &e, ZV_U32 &group)
{
    ZV_U32 port = 0;
    // The port is bounded before it indexes the port-group table, and the group read there is
    // bounded again below, so a port whose entry is no valid group counts as a failed lookup.
    if (ZV_ERROR_P(ZVI_ApiPortIndex(e.chip, e.s(), &port)) || port >= ZVI_PORT_LIMIT_HOLDERS)
        return false;
    group = ZVI_pg_pkt[port];
    return group < ZVI_CHANNEL_GROUPS;
}

bool pgrp_tag(const Event &e, Dir d, ZV_U32 &tag)
{
    ZV_U32 g = 0;
    return pgrp_of(e, g) && group_tag(e, d, g, tag);
}

bool fa_tag(const Event &e, ZV_U32 i, ZV_U32 &tag)
{
    // The status passed first is the result when no module serves the position, so a missing
    // module looks the same as an unknown index: no tag and no call.
    const ZV_status s = zvi::module_call<&ZVI_event_ops::fa_tag>(ZV_status{ZV_STATUS_OF(ZV_ERR_NULL_PTR)}, e.chip, i,
                                                                  &tag);
    return !ZV_ERROR_P(s);
}

template <auto Slot> bool filled()
{
    // The visitor stops at the first row without calling its function, so this only asks whether a
    // row exists.
    return zvi::for_each_module<Slot>([](auto) { return false; }) != 0;
}

/* A module handler: 1 when its module took the event; 0 when no row serves it. */
template <auto Slot, typename... Args> ZV_U32 handler(Args... args)
{
    ZV_U32 taken = 0;
    (void)zvi::for_each_module<Slot>([&](auto fn) {
        // Modules are asked in turn until one answers nonzero; later ones never see an event that
        // was taken.
        taken = fn(args...);
        return taken == 0;
    });
    return taken;
}

/* Counts one transmit completion down; true when none is awaited any more.
   A count at 0 stays 0. */
bool completion_due(ZV_U32 &count)
{
    std::atomic_ref<ZV_U32> c(count);
    ZV_U32 v = c.load();
    // A failed exchange reloads v, so concurrent completions each take off exactly one. The result
    // is judged on the value before the decrement: 3 becomes 2 and gives false, 1 becomes 0 and
    // gives true, and 0 stays 0 and also gives true.
    while (v != 0 && !c.compare_exchange_weak(v, v - 1)) {
    }
    return v <= 1;
}

/* ---- the classes ---------------------------------------------------------------- */

/* Rx or Tx tag by a direction test, then the call of the side. */
void by_side(const Event &e, bool tx, bool tx_called, bool rx_called, ZV_U32 tag, ZV_U32 data)
{
    // A side whose flag is false still reports its tag, but through the status callback.
    if (tx)
        e.call(tx_called ? e.path.tx : e.path.st, tag, data);
    else
        e.call(rx_called ? e.path.rx : e.path.st, tag, data);
}

void trans_tdm(const Event &e)
{
    ZV_U32 serial = 0;
    if (!serial_of(e, serial))
        return;
    // Serial indexes 44 to 75 are the ones this class can translate; others go to the status
    // callback without a tag. A failed serial or port lookup instead drops the event.
    if (serial < 44 || serial > 75)
        return e.unknown();
    ZV_U32 port = 0;
    if (ZV_ERROR_P(ZVI_ApiPortIndex(e.chip, e.s(), &port)))
        return;
    // Bit 16 is also the lowest bit of s(), so an odd s() selects the Tx channel.
    const Dir d = bit(e.word0, 16) ? Tx : Rx;
    ZV_U32 index = 0, tag = 0;
    const ZV_status s = zvi::module_call<&ZVI_event_ops::trans_event_channel>(
        ZV_status{ZV_STATUS_OF(ZV_ERR_DEVICE)}, e.chip, port, d == Tx ? 1u : 0u, e.k(), e.n(), &index);
    if (ZV_ERROR_P(s) || !index_tag(e, d, index, tag))
        return;
    // The first flag that matches decides, with bit 10 ahead of bit 11. The direction above chose
    // only whose tag is reported; these flags choose the callback. Bits 14 and 15 report no tag,
    // yet they get here only if the channel lookup succeeded.
    if (bit(e.word0, 10))
        e.call(e.path.rx, tag, e.k());
    else if (bit(e.word0, 11))
        e.call(e.path.tx, tag, e.k());
    else if (bit(e.word0, 15) || bit(e.word0, 14))
        e.call(e.path.st, 0, 0);
    else
        e.call(e.path.st, tag, e.k());
}

/* Classes 16 and 21: one transmit completion of a Tx record. */
void completion(const Event &e, ZV_U32 which)
{
    if (!bit(e.word0, 15))
        return;
    // Class 16 records lie in group 0; class 21 records lie in the packet group of the port that
    // raised the event.
    ZV_U32 g = 0;
    if (which == 1 && !pgrp_of(e, g))
        return;
    ZVI_channel_slot *slot = group_slot(e.ctx, Tx, g, e.n());
    if (!slot)
        return;
    ZV_U32 tag = slot->tag;
    // For class 21 the tag comes from the channel named by the record's handle, while the count
    // stays with the record itself. A failed lookup returns before the count is lowered.
    if (which == 1 && !index_tag(e, Tx, zvi::handle_index(slot->record.handle), tag))
        return;
    // Only the last awaited completion is reported: with a count of 2 the first event lowers it to
    // 1 silently and the second makes the call. The callback type is the same on both paths.
    if (completion_due(slot->record.completions[which]))
        e.call(ZVI_EVENT_TYPE_TX_COMPLETE, tag, 0);
}

void class17(const Event &e)
{
    const ZV_U32 f = e.word0;
    ZV_U32 tag = 0;
    // Any of bits 6 to 13 makes it a Tx event, tested before the Rx bits 3, 4, 14 and 15. For
    // example, 0x2000 calls the Tx callback, 0x0040 the status callback with the Tx tag, and
    // 0x8000 the Rx callback.
    if (f & 0x3FC0u) {
        if (pgrp_tag(e, Tx, tag))
            by_side(e, true, bit(f, 13), false, tag, 0);
    } else if (f & 0xC018u) {
        if (pgrp_tag(e, Rx, tag))
            by_side(e, false, false, bit(f, 15), tag, 0);
    } else {
        e.unknown();
    }
}

void class18_23(const Event &e)
{
    const bool tx = bit(e.word0, 13);
    ZV_U32 tag = 0;
    // A Tx event always goes to the Tx callback; an Rx event needs bit 15, or it goes to status.
    if (pgrp_tag(e, tx ? Tx : Rx, tag))
        by_side(e, tx, true, bit(e.word0, 15), tag, 0);
}

void class24(const Event &e)
{
    ZV_U32 serial = 0;
    if (!serial_of(e, serial))
        return;
    if (serial < 8 || serial > 39)
        return e.unknown();
    // Within 8 to 39 the parity gives the side: serial 9 is Tx, serial 10 is Rx.
    const bool tx = serial & 1u;
    ZV_U32 tag = 0;
    if (pgrp_tag(e, tx ? Tx : Rx, tag))
        by_side(e, tx, bit(e.word0, 14), bit(e.word0, 15), tag, 0);
}

void class25(const Event &e)
{
    ZV_U32 tag = 0;
    if (bit(e.word0, 15)) {
        if (group_tag(e, Rx, 0, tag))
            e.call(ZVI_EVENT_TYPE_CLASS25_RX, tag, 0);
    } else if (bit(e.word0, 14)) {
        // With bit 15 clear the first argument is the chip number, not a tag, both here and in the
        // status call below.
        e.call(ZVI_EVENT_TYPE_CLASS25_CHIP, e.chip, 0);
    } else {
        e.call(e.path.st, e.chip, 0);
    }
}

/* Classes 32 (group 0) and 33 (group 23), and class 37 without bit 12. */
void group_event(const Event &e, ZV_U32 g)
{
    const bool tx = bit(e.word0, 13);
    ZV_U32 tag = 0;
    if (group_tag(e, tx ? Tx : Rx, g, tag))
        by_side(e, tx, true, bit(e.word0, 15), tag, 0);
}

void class34(const Event &e)
{
    // Bit 2 or bit 13 selects Tx, but only bit 13 calls the Tx callback; bit 2 alone reports the
    // Tx tag as status.
    const bool tx = (e.word0 & 0x2004u) != 0;
    ZV_U32 tag = 0;
    if (group_tag(e, tx ? Tx : Rx, 0, tag))
        by_side(e, tx, bit(e.word0, 13), bit(e.word0, 15), tag, e.word1 & 0xFFu);
}

void class37(const Event &e)
{
    if (!bit(e.word0, 12))
        return group_event(e, 0);
    const ZVI_gbond_ops *gbond = e.ctx.find<zvi::slot::Gbond>();
    ZV_U32 tag = 0;
    // The link number drops the lowest bit of s(), so 6 and 7 both name link 3. Only a result of
    // exactly 1 counts as found; otherwise the event is dropped.
    if (gbond && gbond->link_tag && gbond->link_tag(e.chip, e.n(), e.s() >> 1, &tag) == 1)
        e.call(e.path.tx, tag, e.word1);
}

void class41(const Event &e)
{
    const ZVI_efm_bonding_ops *efm = e.ctx.find<zvi::slot::EfmBonding>();
    if (!efm)
        return e.unknown();
    ZV_U32 serial = 0;
    // The callbacks are passed as Tx, Rx, status, not in the Rx, Tx, status order of
    // ZVI_event_roles. When the record exists but has no handler, or the serial lookup fails, the
    // event is dropped rather than reported as unknown.
    if (efm->dispatch_event && serial_of(e, serial))
        efm->dispatch_event(e.chip, e.word0, e.word1, serial, e.raw(e.path.tx), e.raw(e.path.rx), e.raw(e.path.st));
}

void class47(const Event &e)
{
    ZV_U32 tag = 0;
    // Bits 9 and 12 mark the Tx side. The side affects only the tag, since both report as status.
    if (group_tag(e, (e.word0 & 0x1200u) ? Tx : Rx, 0, tag))
        e.call(e.path.st, tag, 0);
}

void class48(const Event &e)
{
    ZV_U32 tag = 0;
    // Three groups of flags are tested one after another, so one event can cause several calls. A
    // failed tag lookup in this first group returns at once, and the later flags are then not
    // looked at.
    if (bit(e.word0, 15)) {
        if (!fa_tag(e, e.n(), tag))
            return;
        e.call4(e.path.rx, tag, e.word0, e.word1, e.n());
    } else if (bit(e.word0, 14)) {
        const ZV_handle system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 0, e.chip, e.n());
        const ZV_status s = zvi::module_call<&ZVI_event_ops::bridging_system_tag>(
            ZV_status{ZV_STATUS_OF(ZV_ERR_HANDLE)}, e.chip, system, &tag);
        if (ZV_ERROR_P(s))
            return;
        e.call(e.path.bs, tag, e.word1);
    }
    // Bit 12 wins over bit 11 when both are set, and bit 10 is looked at only when both are clear.
    if (bit(e.word0, 12) || bit(e.word0, 11)) {
        const ZVI_event_roles roles = e.roles();
        const ZV_U32 type = bit(e.word0, 12) ? ZVI_EVENT_TYPE_OAM_12 : ZVI_EVENT_TYPE_OAM_11;
        if (!handler<&ZVI_event_ops::iw_oam_event>(e.chip, e.word0, e.word1, &roles, e.raw(type)))
            e.unknown();
    } else if (bit(e.word0, 10)) {
        (void)handler<&ZVI_event_ops::message_queue_event>(e.chip, e.word0, e.word1,
                                                           e.raw(ZVI_EVENT_TYPE_MESSAGE_QUEUE));
    }
    if (bit(e.word0, 13))
        e.call(e.path.b31, 0, e.word1);
}

void class49(const Event &e)
{
    ZV_U32 tag = 0;
    const ZV_status s = zvi::module_call<&ZVI_event_ops::hc_context_tag>(ZV_status{ZV_STATUS_OF(ZV_ERR_HANDLE)},
                                                                         e.chip, e.k(), e.n(), &tag);
    if (!ZV_ERROR_P(s))
        e.call(e.path.hc, tag, 0);
}

/* Classes 27, 29 and 52: a module's handler with the event's serial index. */
template <auto Slot> void serial_module(const Event &e)
{
    // Tested before the serial lookup so that an event without a module is reported as unknown
    // even if its serial would not translate. With a module present, a failed serial lookup drops
    // the event.
    if (!filled<Slot>())
        return e.unknown();
    ZV_U32 serial = 0;
    if (!serial_of(e, serial))
        return;
    const ZVI_event_roles roles = e.roles();
    if (!handler<Slot>(e.chip, e.word0, e.word1, serial, &roles))
        e.unknown();
}

/* Classes 55, 59, 62, 63: flow-aggregation events. */
void flow_aggregation(const Event &e, ZV_U32 type, ZV_U32 i, ZV_U32 second)
{
    ZV_U32 tag = 0;
    if (fa_tag(e, i, tag))
        e.call4(type, tag, second, e.word1, i);
}

// Each event takes one branch by its class. Branches that find no object mostly return without a
// call, while unknown() is kept for events whose module or range does not fit.
void dispatch(const Event &e)
{
    const ZV_U32 f = e.word0;
    switch (e.cls()) {
    case 0:
        return e.call(e.path.gen, e.chip, e.word1);
    case 1:
    case 2:
    case 5:
        return e.call(e.path.st, 0, 0);
    case 3:
        return trans_tdm(e);
    case 14:
        if (bit(f, 14))
            e.call(e.path.c14, e.chip, e.word1);
        return;
    case 16:
        return completion(e, 0);
    case 17:
        return class17(e);
    case 18:
    case 23:
        return class18_23(e);
    case 21:
        return completion(e, 1);
    case 22: {
        ZV_U32 tag = 0;
        const ZV_status s = zvi::module_call<&ZVI_event_ops::mlppp_bundle_tag>(
            ZV_status{ZV_STATUS_OF(ZV_ERR_HANDLE)}, e.chip, e.n(), &tag);
        if (!ZV_ERROR_P(s))
            e.call(e.path.bnd, tag, 0);
        return;
    }
    case 24:
        return class24(e);
    case 25:
        return class25(e);
    case 27:
        return serial_module<&ZVI_event_ops::mfr_event>(e);
    case 29:
        return serial_module<&ZVI_event_ops::itdm_event>(e);
    case 32:
        return group_event(e, 0);
    case 33:
        return group_event(e, 23);
    case 34:
        return class34(e);
    case 37:
        return class37(e);
    case 41:
        return class41(e);
    case 47:
        return class47(e);
    case 48:
        return class48(e);
    case 49:
        return class49(e);
    case 52:
        return serial_module<&ZVI_event_ops::cesop_event>(e);
    case 55:
        // Class 55 splits word 0 differently from classes 59, 62 and 63. With low 24 bits
        // 0x3A1234, class 55 gives index 0x1234 and second word 0x3A, the others index 0xA1234 and
        // second word 3.
        return flow_aggregation(e, ZVI_EVENT_TYPE_FA_55, f & 0xFFFFu, e.s());
    case 56:
        (void)handler<&ZVI_event_ops::clock_rec_event>(e.chip, e.word0, e.word1, e.raw(ZVI_EVENT_TYPE_CLOCK_REC));
        return;
    case 57:
        // Without bit 14 the event is consumed silently; with it, an event no module takes is
        // reported as unknown.
        if (bit(f, 14) && !handler<&ZVI_event_ops::bfd_event>(e.chip, e.word0, e.word1, e.raw(ZVI_EVENT_TYPE_BFD)))
            e.unknown();
        return;
    case 59:
        return flow_aggregation(e, ZVI_EVENT_TYPE_FA_59, f & 0xFFFFFu, (f >> 20) & 0xFu);
    case 62:
        return flow_aggregation(e, ZVI_EVENT_TYPE_FA_62, f & 0xFFFFFu, (f >> 20) & 0xFu);
    case 63:
        return flow_aggregation(e, ZVI_EVENT_TYPE_FA_63, f & 0xFFFFFu, (f >> 20) & 0xFu);
    default:
        return; /* no row: consumed without a call */
    }
}

} // namespace

extern "C" {

ZVI_event_callback ZVI_EventCallbackGet(ZV_U32 type)
{
    if (type >= ZVI_EVENT_CALLBACKS)
        return nullptr;
    ZV_callback &entry = ZVI_RegistryGlobalLockGet()->event_callbacks[type];
    // The acquire load pairs with the release store made at registration, so whatever the
    // registering thread wrote before storing the callback is visible to the thread that calls it.
    return reinterpret_cast<ZVI_event_callback>(std::atomic_ref<ZV_callback>(entry).load(std::memory_order_acquire));
}

ZV_U32 ZVI_IntDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 source)
{
    const zvi::ChipContext ctx = zvi::ChipContext::of(chip);
    if (!ctx)
        return 0;
    // Any source other than ZVI_DISPATCH_INTERRUPT is treated as polled. The callbacks are read
    // once here, before the class is examined.
    const Event e{chip, word0, word1, source == ZVI_DISPATCH_INTERRUPT ? kInterruptPath : kPolledPath, ctx,
                  Callbacks::read()};
    dispatch(e);
    // The result is 0 whether or not a callback ran, so callers cannot learn from it if the event
    // was handled.
    return 0;
}

void ZVI_IntDispatchBspQueueEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1)
{
    (void)ZVI_IntDispatchEvent(chip, word0, word1, ZVI_DISPATCH_INTERRUPT);
}

void ZVI_IntDispatchBspQueueOverrun(ZV_U32 chip) { ZVI_ReportEventOverrun(chip, 0x4000u); }

void ZVI_SimulateInterrupts(void) {}

} // extern "C"
