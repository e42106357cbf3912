/*
 * The time-slot map of a TDM port: the walk that gives slot ranges to a
 * device's protocol, their release, the priority rule, a protocol's switch-
 * off and the map display (see zvi_hw_tdi.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_tdi_tmr"
#include "core/zvi_status.h"

#include <cstdio>

#include "core/zvi_display.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "zvl_platform.h"

namespace {

// The factor gives a device that owns the whole line a timer of 12, the same value
// ZVI_TdiSlotsTake sets directly on an unchannelised line.
constexpr ZV_U32 kTdiPriorityFactor = 12;
constexpr ZV_U32 kTdiPriorityMax = 255;
constexpr ZV_U32 kTdiDisableDelayUs = 100;

bool tmr_is_last(const ZVI_tmr_entry &e) { return (e.flags & ZVI_TMR_LAST) != 0; }

/* Frees entries 0..j of `protocol` (a failed walk's clean-up). */
void tmr_free_upto(ZVI_tdi_port_record &p, ZV_U32 j, ZV_U32 protocol)
{
    // The bound is inclusive because j is the entry the walk stopped at. Entries of other
    // protocols keep their owner, and entries after j are not touched.
    for (ZV_U32 k = 0; k <= j && k < ZVI_TMR_ENTRIES; k++)
        if (p.tmr[k].protocol == protocol)
            p.tmr[k].protocol = ZVI_TDI_PROTO_FREE;
}

// Start slots are not stored in the map, so the loop rebuilds them by summing count + 1 over every
// entry, including those of other protocols.
void tmr_slot_display(ZV_U32 level, const ZVI_tdi_port_record *port, ZV_U32 protocol, ZV_U32 entries)
{
    char heading[40];
    // The name table holds five entries, so a larger code prints "?" instead of indexing past it.
    std::snprintf(heading, sizeof heading, "Slots for protocol %s",
                  protocol < 5 ? zvi_tdi_protocol_string[protocol] : "?");
    ZVI_StringDisplay(level, heading, "");
    ZV_U32 position = 0;
    char text[24];
    for (ZV_U32 k = 0; k < entries; k++) {
        const ZVI_tmr_entry &e = port->tmr[k];
        if (e.protocol == protocol) {
            // The count field is slots - 1: an entry with count 7 at position 8 prints "8 to 15",
            // and one with count 0 prints a single slot.
            if (e.count > 0) {
                std::snprintf(text, sizeof text, "%u to %u", static_cast<unsigned>(position),
                              static_cast<unsigned>(position + e.count));
                ZVI_StringDisplay(level + 1, "Slots", text);
            } else {
                ZVI_IntDisplay(level + 1, "Slot", static_cast<ZV_S32>(position));
            }
        }
        position += e.count + 1u;
        if (tmr_is_last(e))
            break;
    }
}

} // namespace

extern "C" {

ZVI_tdi_port_record *ZVI_TdiPortRecord(ZV_U32 chip, ZV_U32 port)
{
    if (port < ZVI_PORT_TDI_FIRST || port > ZVI_PORT_TDI_LAST)
        return nullptr;
    return zvi::port_record<ZVI_tdi_port_record>(chip, port);
}

// Walks map and ranges together in one forward pass, so ranges must come in ascending order and
// both ends of each must fall on entry boundaries. With four 8-slot entries and the range 8-23,
// entry 0 is passed over, entries 1 and 2 are taken and *total becomes 16. *total is set only on
// success.
ZV_status ZVI_TmrWalk(ZVI_tdi_port_record *port, ZV_handle, ZV_U32 count, const ZVI_tdi_range *ranges,
                      ZV_U32 protocol, ZV_U32 *total)
{
    ZVI_tdi_port_record &p = *port;
    ZV_U32 position = 0, j = 0, given = 0, previous_start = 0;
    const auto fail = [&](ZV_U32 code) {
        tmr_free_upto(p, j, protocol);
        return ZVI_ERROR(code);
    };
    for (ZV_U32 i = 0; i < count; i++) {
        /* Ranges that follow each other without a gap are one range. */
        ZVI_tdi_range r = ranges[i];
        // Ranges 0-7 and 8-15 become 0-15 here. The sum is done in 32 bits, so a last slot of
        // 65535 does not wrap to match a range starting at 0.
        while (i + 1 < count && ranges[i + 1].first == r.last + 1u)
            r.last = ranges[++i].last;
        // previous_start is the first slot of the entry taken last. After taking slots 16-23, a
        // range starting at 8 fails here, while one starting at 20 passes and fails the position
        // check below.
        if (r.first < previous_start)
            return fail(ZV_ERR_START_LT_LAST);
        /* Pass over the entries before the range. */
        while (position < r.first) {
            if (tmr_is_last(p.tmr[j]) || j + 1 >= ZVI_TMR_ENTRIES) {
                // The map has ended before the range's start. A start inside this last entry is
                // misaligned and an error; a start after it ends the walk successfully with what
                // was given so far.
                if (r.first <= position + p.tmr[j].count)
                    return fail(ZV_ERR_TMR_GT_START);
                *total = given; /* the range lies beyond the map */
                return ZV_OK;
            }
            position += p.tmr[j].count + 1u;
            j++;
        }
        if (position != r.first)
            return fail(ZV_ERR_TMR_GT_START);
        /* Take the entries up to the one that ends at the range's last slot. */
        for (;;) {
            ZVI_tmr_entry &e = p.tmr[j];
            // An entry is taken whole or not at all: the range 8-11 fails on an 8-slot entry at 8,
            // since 8 + 7 is greater than 11. A range whose last slot is below its first fails
            // here too.
            if (position + e.count > r.last || e.protocol != ZVI_TDI_PROTO_FREE)
                return fail(ZV_ERR_LAST_GT_END);
            e.protocol = static_cast<ZV_U8>(protocol);
            given += e.count + 1u;
            previous_start = position;
            const bool done = position + e.count == r.last;
            // The end of the map ends the walk even when the range goes on: 24-40 on a 32-slot map
            // gives slots 24-31, and later ranges are not looked at.
            if (tmr_is_last(e) || j + 1 >= ZVI_TMR_ENTRIES) {
                *total = given;
                return ZV_OK;
            }
            position += e.count + 1u;
            j++;
            if (done)
                break;
        }
    }
    *total = given;
    return ZV_OK;
}

// Changes the record only; ZVI_TdiHwRegProtocolDisable is the variant that also writes the freed
// entries to the registers.
ZV_status ZVI_TmrClear(ZVI_tdi_port_record *port, ZV_handle, ZV_U32 protocol)
{
    for (ZV_U32 k = 0; k < ZVI_TMR_ENTRIES; k++) {
        if (port->tmr[k].protocol == protocol)
            port->tmr[k].protocol = ZVI_TDI_PROTO_FREE;
        if (tmr_is_last(port->tmr[k]))
            break;
    }
    return ZV_OK;
}

ZV_status ZVI_TdiTpscPriUpdate(ZVI_tdi_port_record *port, ZV_U32 slots)
{
    if (slots == 0)
        return ZVI_ERROR(ZV_ERR_DIV_BY_ZERO);
    // The 64-bit product cannot wrap before the division. On a 32-slot line, 16 slots give 24,
    // while one slot gives 384, which is held at 255 to fit the 8-bit field.
    const ZV_U64 value64 = static_cast<ZV_U64>(kTdiPriorityFactor) * port->total_slots / slots;
    const ZV_U32 value = value64 > kTdiPriorityMax ? kTdiPriorityMax : static_cast<ZV_U32>(value64);
    // The first device since the layout replaces whatever value was there; later ones can only
    // lower it. Devices of 8, 16 and 8 slots on a 32-slot line give 48, then 24, and the third
    // leaves 24.
    if (port->priority_set == 0 || value < port->priority_timer) {
        port->priority_timer = static_cast<ZV_U8>(value);
        port->priority_set = 1;
    }
    return ZV_OK;
}

ZV_status ZVI_TdiSlotsTake(ZVI_tdi_port_record *port, ZV_handle handle, ZV_U32 count, const ZVI_tdi_range *ranges,
                           ZV_U32 protocol)
{
    // An unchannelised line has a single owner, held in entry 0, so the ranges are not looked at
    // and no walk is made.
    if (port->ttm == 1) {
        if (port->tmr[0].protocol != ZVI_TDI_PROTO_FREE)
            return ZVI_ERROR(ZV_ERR_TDI_SLOT_IN_USE);
        port->tmr[0].protocol = static_cast<ZV_U8>(protocol);
        port->priority_timer = ZVI_TDI_PRIORITY_TTM;
        return ZV_OK;
    }
    ZV_U32 total = 0;
    if (ZV_status s = ZVI_TmrWalk(port, handle, count, ranges, protocol, &total); ZV_ERROR_P(s))
        return s;
    /* A walk that gave no slot leaves the priority as it was: the division
       error is reported and the device goes on. */
    (void)ZVI_TdiTpscPriUpdate(port, total);
    return ZV_OK;
}

void ZVI_TdiSlotsFree(ZVI_tdi_port_record *port, ZV_handle handle, ZV_U32 protocol)
{
    if (port->ttm == 1) {
        port->tmr[0].protocol = ZVI_TDI_PROTO_FREE;
        return;
    }
    (void)ZVI_TmrClear(port, handle, protocol);
}

// The order matters: the enables go off in TCR first, the delay follows, and only then are the
// slots taken away, so the map does not change under a protocol that is still enabled.
ZV_status ZVI_TdiHwRegProtocolDisable(ZV_U32 chip, ZV_U32 n, ZVI_tdi_port_record *port, ZV_U32 protocol)
{
    switch (protocol) {
    case ZVI_TDI_PROTO_HDLC:
        port->entx_hdlc = port->enrx_hdlc = 0;
        break;
    case ZVI_TDI_PROTO_ATM:
        port->entx_atm = port->enrx_atm = 0;
        break;
    case ZVI_TDI_PROTO_TRANS:
        port->entx_tp = port->enrx_tp = port->entx_cas = port->enrx_cas = 0;
        break;
    // Other codes clear no enable, but TCR is still written from the mirror and matching entries
    // are still freed.
    default:
        break;
    }
    if (ZV_status s = ZVI_HwTdiWriteTcr(chip, n, port); ZV_ERROR_P(s))
        return s;
    ZVL_Delay(kTdiDisableDelayUs);
    if (port->ttm == 1) {
        port->tmr[0].protocol = ZVI_TDI_PROTO_FREE;
        return ZVI_HwTdiWriteTmrSlot(chip, n, port, 0);
    }
    for (ZV_U32 k = 0; k < ZVI_TMR_ENTRIES; k++) {
        // Only entries that change are written, and the record is updated first because the slot
        // writer composes its word from it.
        if (port->tmr[k].protocol == protocol) {
            port->tmr[k].protocol = ZVI_TDI_PROTO_FREE;
            if (ZV_status s = ZVI_HwTdiWriteTmrSlot(chip, n, port, k); ZV_ERROR_P(s))
                return s;
        }
        if (tmr_is_last(port->tmr[k]))
            break;
    }
    return ZV_OK;
}

// TCR goes last because it holds the enable bits; the serial and status settings are then in place
// when the protocol starts. The caller sets the enable mirrors beforehand, as nothing here changes
// them.
ZV_status ZVI_TdiEnableWrite(ZV_U32 chip, ZV_U32 n, ZVI_tdi_port_record *port)
{
    if (ZV_status s = ZVI_HwTdiWriteSicr(chip, n, port); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTdiWriteStatus2(chip, n); ZV_ERROR_P(s))
        return s;
    return ZVI_HwTdiWriteTcr(chip, n, port);
}

void ZVI_TmrSlotDisplay(ZV_U32 level, const ZVI_tdi_port_record *port, ZV_U32 protocol)
{
    tmr_slot_display(level, port, protocol, ZVI_TMR_ENTRIES);
}

void ZVI_RtdiTmrSlotDisplay(ZV_U32 level, const ZVI_tdi_port_record *port, ZV_U32 protocol)
{
    tmr_slot_display(level, port, protocol, ZVI_RTDI_TMR_ENTRIES);
}

} // extern "C"
