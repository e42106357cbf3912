/*
 * Multi-class Ethernet devices and G.999 streams (see zvi_enet_multi_class.h).
 *
 * Invariants:
 *  1. A port is multi-class exactly when its record has class state
 *     (ZVI_enet_port_record.classes); its block of the class table then
 *     holds a reserved record in every slot first..last and names the main
 *     device (physical). A failed set-up leaves neither, and takes back the
 *     class table it made.
 *  2. A slot is allocated once (flag ZVI_CLASS_ALLOCATED); the port's
 *     allocated count is the number of allocated slots, never above its
 *     configured count. A create refused before its slot was chosen changes
 *     no count; one refused after gives the slot and the counts back.
 *  3. The strict bound only falls by round-robin creates and rises by one
 *     when the round-robin class at the bound is deleted.
 *  4. A class record's family is set while it is allocated, so the generic
 *     device calls find only allocated classes.
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet_multi_class"
#include "layer_1/enet/zvi_enet_multi_class.h"

#include <cstdlib>
#include <cstring>

#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_1/enet/zvi_enet_calls.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"

namespace pkt = zvi::enet::pkt;

namespace {

using CM = ZVI_channel_service_ops;

constexpr ZV_U32 kPairs = 18; /* ports 20-37: valid class indexes lie below 18 * 256 */
// Entry sizes in bytes of the per-PHY tables. They must match the table layout and stay multiples
// of 4, because entries are cleared one 32-bit word at a time.
constexpr ZV_U32 kRsptBytes = 8, kTsptBytes = 32, kRcptBytes = 64, kTcptBytes = 32, kL2iwtBytes = 16;
constexpr ZV_U32 kTxStatsBytes = 16, kRxStatsBytes = 32, kG999StatsBytes = 16;

bool class_l2pi_used(ZV_U32 chip) { return zvi::module_value<&CM::l2pi_used>(0, chip) != 0; }

// The port is not checked here: a number below ZVI_CLASS_PORT_FIRST would wrap the unsigned
// subtraction and index far outside the table, so callers pass a port already known to be in
// range.
ZVI_class_block *block_of(ZVI_class_table *t, ZV_U32 port) { return &t->block[port - ZVI_CLASS_PORT_FIRST]; }

// An empty slot holds a null pointer and the cast keeps it null, so callers test the result before
// using it.
ZVI_enet_class_record *class_at(const ZVI_class_block &b, ZV_U32 slot)
{
    return reinterpret_cast<ZVI_enet_class_record *>(b.device[slot]); /* the head comes first */
}

ZVI_enet_device_record *main_record(ZV_handle main)
{
    return zvi::enet_device(ZVI_DeviceRecordGet(main));
}

/* The port a class handle's index names (20-37). */
ZV_U32 port_of_index(ZV_U32 index) { return index / ZVI_CLASS_DEVICES + ZVI_PORT_ENET_FIRST; }

/* Frees what a port's set-up made and leaves its block empty. */
void drop_port(ZV_U32 chip, ZVI_class_table *t, ZV_U32 port, ZVI_enet_port_record *record)
{
    ZVI_class_block *b = block_of(t, port);
    // All slots are walked, not just first to last: a set-up that failed half way has filled only
    // some of them, and the empty ones are skipped.
    for (ZV_U32 k = 0; k < ZVI_CLASS_DEVICES; k++) {
        if (ZVI_device_record *d = b->device[k]) {
            // The flow device is undone while the record still exists, since the call is given the
            // record; the shaping block hanging on the record goes next and the record last.
            ZVI_HwFlowDeviceUndo(chip, d, nullptr);
            free(zvi::device_record<ZVI_enet_device_record>(d)->efm_shaping);
            free(d);
        }
    }
    // Clearing the block also zeroes physical, which the commit and the release read as a sign
    // that the port has classes. A second call then finds nothing left to free.
    std::memset(b, 0, sizeof *b);
    if (record) {
        free(record->classes);
        record->classes = nullptr;
    }
}

ZVI_registry_resource_entry *table_entry(ZV_U32 chip) { return ZVI_RegistryResourceEntryGet(chip, ZVI_RES_ENET_MULTI_CLASS); }
// A tag is the low 32 bits of the address. It is compared for equality and is not turned back into
// a pointer.
ZV_U32 tag_of(const void *p) { return static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(p)); }

} // namespace

extern "C" {

/* ---- port set-up -------------------------------------------------------------------- */

ZV_status ZVI_EnetMultiClassPortInit(ZV_U32 chip, ZVI_enet_port_record *record, ZV_handle port, ZV_handle main,
                                     ZV_U32 count, ZV_U32 intsw)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 id = zvi::handle_index(port);
    if (!record || id < ZVI_PORT_ENET_FIRST || id > ZVI_PORT_XGI_LAST)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* Every check comes before anything is kept (invariant 1). */
    if (record->classes)
        return zvi::raise(site, ZV_ERR_DEV_ENET_MULTI_CLASS_ALREADY_CONFIGURED);
    if (ZV_status s = ZVI_HwEnetMultiClassPortCheck(record); ZV_ERROR_P(s))
        return s;
    // A port pair shares n class positions, split at the middle. With n = 16, half is 8: the even
    // port counts from slot 0 and the odd port from slot 8.
    const ZV_U32 n = ZVI_HwEnetMultiClassNumGet(id), half = n / 2;
    // Just the low 16 bits of the count are used, as the configured count is a 16-bit field. A
    // count of 0x10000 therefore becomes 0 and is refused below.
    const ZV_U32 e = count & 0xFFFFu;
    // A port with internal switching has to leave one class unused: with n = 16 it may configure
    // 15 classes at most, another port 16.
    if (e == 0 || e > n - (intsw ? 1u : 0u))
        return zvi::raise(site, ZV_ERR_ENET_PORT_CONFIG_MAX_MULTI_CLASSES);
    const bool xgi = id >= ZVI_PORT_XGI_FIRST;
    // Ports pair up from the first Ethernet port: 20 with 21, 22 with 23, up to 36 with 37. Even
    // is counted from that first port.
    const bool even = ((id - ZVI_PORT_ENET_FIRST) & 1u) == 0;
    const ZVI_enet_port_record *other = zvi::enet::port_record(chip, even ? id + 1 : id - 1);
    const ZVI_enet_class_port *partner = other ? other->classes : nullptr;
    const ZV_U32 combination = xgi ? ZV_ERR_ENET_CLASS_COUNT_INVALID_XGI_COMBINATION
                                   : ZV_ERR_ENET_CLASS_COUNT_INVALID_COMBINATION_WITHIN_ZELWIRE_GROUPS;
    ZV_U32 first = 0;
    if (even) {
        // The even port may grow past the middle only while its partner has no classes. With n =
        // 16, a count of 10 needs slots 0 to 9, and 8 and 9 belong to the odd port's half.
        if (e > half && partner)
            return zvi::raise(site, combination);
    } else {
        // The odd port starts at the middle and has nowhere to grow, so half is its hard limit
        // even when the partner has no classes.
        if (e > half)
            return zvi::raise(site, xgi ? ZV_ERR_ENET_CLASS_COUNT_EXCEED_XGI_GROUP_SIZE
                                        : ZV_ERR_ENET_CLASS_COUNT_EXCEED_ZELWIRE_GROUP_B_SIZE);
        // The same conflict seen from the other side: the even port was set up first and already
        // reaches into the upper half.
        if (partner && partner->configured > half)
            return zvi::raise(site, combination);
        first = half;
    }

    ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip);
    bool made_table = false;
    if (!t) {
        t = static_cast<ZVI_class_table *>(ZVI_dirty_malloc(sizeof *t));
        if (!t)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        // The table has to start zeroed, because a null device pointer means an empty slot and a
        // zero physical an unused block.
        std::memset(t, 0, sizeof *t);
        // If the table cannot be installed it is freed right here; the port record and the
        // registry tag have not been touched yet, so nothing else needs undoing.
        if (ZV_status s = zvi::install<zvi::slot::EnetMultiClass>(site, chip, t); ZV_ERROR_P(s)) {
            free(t);
            return s;
        }
        made_table = true;
        table_entry(chip)->word0 = tag_of(t); /* this module's to free at release */
    }
    // Common way out once the table is in place. The port's block is emptied before the table that
    // contains it is freed, and a table that existed before this call stays, since other ports may
    // have blocks in it.
    auto fail = [&](ZV_status s) {
        drop_port(chip, t, id, record);
        if (made_table) {
            (void)zvi::install<zvi::slot::EnetMultiClass>(site, chip, nullptr);
            table_entry(chip)->word0 = 0;
            free(t);
        }
        return s;
    };
    auto *state = static_cast<ZVI_enet_class_port *>(ZVI_dirty_malloc(sizeof(ZVI_enet_class_port)));
    if (!state)
        return fail(zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION));
    std::memset(state, 0, sizeof *state);
    // The state is hung on the port record before the slots are made, so that a later failure
    // finds it there and drop_port frees it.
    record->classes = state;
    state->configured = static_cast<ZV_U16>(e);
    state->intsw_port = intsw ? 1 : 0;
    state->first = first;
    // The range is inclusive. An odd port with n = 16 and a count of 4 gets first = 8 and last = 8
    // + 4 - 1 = 11.
    state->last = first + e - 1;
    // With no round-robin class yet, strict classes may use the whole range; round-robin creates
    // then pull the bound down from the last slot.
    state->strict_bound = state->last;
    ZVI_class_block *b = block_of(t, id);
    std::memset(b, 0, sizeof *b);
    b->first_class = state->first;
    b->last_class = state->last;
    for (ZV_U32 slot = state->first; slot <= state->last; slot++) {
        auto *r = static_cast<ZVI_enet_class_record *>(ZVI_dirty_malloc(sizeof(ZVI_enet_class_record)));
        if (!r)
            return fail(zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION));
        std::memset(r, 0, sizeof *r);
        r->dev.head.port = port;
        r->dev.head.type = ZVI_DEV_CLASS;
        // Reserved without allocated means the slot has a record but no class: the lookup by
        // handle finds it, while ZVI_EnetMultiClassGetDeviceData refuses it.
        r->flags = ZVI_CLASS_RESERVED;
        // The record goes into the block at once, so that a failure on a later slot frees this one
        // too.
        b->device[slot] = &r->dev.head;
    }
    if (ZV_status s = ZVI_EnetMultiClassConfigureClasses(id, main, record->interface_mode, chip); ZV_ERROR_P(s))
        return fail(s);
    // The main device is entered last. Class creates compare their device with this field, so they
    // are accepted only on a port whose set-up went through.
    state->main = main;
    return ZV_OK;
}

// Gives each existing slot of a port its handle, its main device and a mixed flow device. It stops
// at the first refusal and leaves the flow devices already made; the port set-up takes those back
// through drop_port.
ZV_status ZVI_EnetMultiClassConfigureClasses(ZV_U32 port, ZV_handle main, ZV_U32 interface_mode, ZV_U32 chip)
{
    ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip);
    if (!t || port < ZVI_PORT_ENET_FIRST || port > ZVI_PORT_XGI_LAST)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_class_block *b = block_of(t, port);
    // A nonzero physical is what makes the commit and release walks visit this block.
    b->physical = main;
    for (ZV_U32 slot = 0; slot < ZVI_CLASS_DEVICES; slot++) {
        ZVI_enet_class_record *r = class_at(*b, slot);
        if (!r)
            continue;
        r->main = main;
        // The handle index packs port and slot. Slot 3 of port 22 gives 3 + (22 - 20) * 256 = 515;
        // going back, 515 / 256 = 2 means port 22 and 515 % 256 = 3 is the slot.
        const ZV_handle h = zvi::handle_make(ZVI_HANDLE_DEVICE_2, ZVI_DEV_CLASS, chip,
                                             slot + (port - ZVI_PORT_ENET_FIRST) * ZVI_CLASS_DEVICES);
        r->dev.head.handle = h;
        if (ZV_status s = ZVI_HwMixedFlowDeviceCreate(h, interface_mode); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* ---- lookups ------------------------------------------------------------------------------ */

ZV_status ZVI_EnetMultiClassDeviceGetByHandle(ZVI_registry *, ZV_handle handle, ZVI_enet_class_record **record)
{
    const zvi::Site site = ZVI_SITE;
    // Both class subtypes share one index space, so either is accepted here. The subtype is not
    // compared with the type kept in the record.
    const ZV_U32 subtype = zvi::handle_subtype(handle);
    if (zvi::handle_class(handle) != ZVI_HANDLE_DEVICE_2 ||
        (subtype != ZVI_DEV_CLASS && subtype != ZVI_DEV_INTSW_CLASS))
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_U32 index = zvi::handle_index(handle), slot = index % ZVI_CLASS_DEVICES;
    // The index is bounded before it is used as a table position: 18 * 256 = 4608, so 4607 is the
    // last valid index and names slot 255 of port 37.
    if (index >= kPairs * ZVI_CLASS_DEVICES)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(handle), port = port_of_index(index);
    ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip);
    const ZVI_enet_port_record *p = zvi::enet::port_record(chip, port);
    if (!t || !p || !p->classes)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // A slot outside the port's configured range is the caller's mistake and gives a handle error,
    // while a missing record inside the range is reported as a driver error.
    if (slot < p->classes->first || slot > p->classes->last)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_enet_class_record *r = class_at(*block_of(t, port), slot);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *record = r;
    return ZV_OK;
}

// The stricter lookup, for calls that need a live class: after the plain lookup it also demands
// the allocated flag. Enable, disable and the statistics go through it; delete makes the same test
// itself.
ZV_status ZVI_EnetMultiClassGetDeviceData(ZVI_registry *registry, ZV_handle handle, ZVI_enet_class_record **record)
{
    ZVI_enet_class_record *r = nullptr;
    if (ZV_status s = ZVI_EnetMultiClassDeviceGetByHandle(registry, handle, &r); ZV_ERROR_P(s))
        return s;
    if (!(r->flags & ZVI_CLASS_ALLOCATED))
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *record = r;
    return ZV_OK;
}

ZV_U32 ZVI_EnetMultiClassGetClassIndex(ZV_handle handle) { return zvi::handle_index(handle) % ZVI_CLASS_DEVICES; }

// Answers 1 when the port under the device has class state. A null device or a chip without a
// class table gives 0 and raises no error.
ZV_U32 ZVI_EnetMultiClassDefined(ZV_U32 chip, const ZVI_device_record *device)
{
    if (!device || !zvi::find<zvi::slot::EnetMultiClass>(chip))
        return 0;
    const ZVI_enet_port_record *p = zvi::enet::port_record(chip, zvi::handle_index(device->port));
    return p && p->classes ? 1 : 0;
}

// Reports the number of classes configured at set-up, not how many are allocated now. The port
// number is not range-checked here.
ZV_status ZVI_EnetMultiClassPortClassCounterGet(ZV_U32 chip, ZV_U32 port, ZV_U16 *count)
{
    const ZVI_enet_port_record *p = zvi::find<zvi::slot::EnetMultiClass>(chip) ? zvi::enet::port_record(chip, port)
                                                                             : nullptr;
    if (!p || !p->classes || !count)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *count = p->classes->configured;
    return ZV_OK;
}

void ZVI_EnetMultiClassDeviceDisplay(ZV_handle) {}

/* ---- classes ---------------------------------------------------------------------------- */

ZV_status ZVI_EnetMultiClassDeviceAlloc(ZVI_class_block *block, ZVI_enet_class_port *state, ZV_U32 type,
                                        ZV_U32 priority, ZV_U32 subtype, ZV_U32 *slot)
{
    const zvi::Site site = ZVI_SITE;
    ZV_U32 chosen = 0;
    if (type == ZV_ENET_CLASS_STRICT || type == ZV_ENET_CLASS_STRICT_CIR_EIR) {
        // For strict classes the priority is the slot, counted from the port's first one: with
        // first = 8, priority 2 asks for slot 10 and no other slot is tried.
        chosen = state->first + priority;
        // A slot equal to the bound passes this test. It may still be free, and if a round-robin
        // class sits there the allocated flag below refuses it.
        if (chosen > state->strict_bound)
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_PARAMS);
        const ZVI_enet_class_record *r = class_at(*block, chosen);
        if (!r || (r->flags & ZVI_CLASS_ALLOCATED))
            return zvi::raise(site, ZV_ERR_ENET_NO_FREE_CLASS);
    } else {
        if (state->allocated == state->configured)
            return zvi::raise(site, ZV_ERR_ENET_NO_FREE_CLASS);
        /* Downward from the last slot, over the round-robin classes; a
           strict class ends the round-robin run. The search stops at the
           port's first slot. */
        bool found = false;
        // The comparison comes before the decrement, so the body sees last down to first, for
        // example 11, 10, 9, 8. This form also ends properly when first is 0, where an unsigned k
        // >= first would hold forever.
        for (ZV_U32 k = state->last + 1; k-- > state->first;) {
            const ZVI_enet_class_record *r = class_at(*block, k);
            if (!r)
                break;
            if (!(r->flags & ZVI_CLASS_ALLOCATED)) {
                chosen = k;
                found = true;
                break;
            }
            if (r->shaping_type == ZV_ENET_CLASS_STRICT)
                return zvi::raise(site, ZV_ERR_ENET_NO_FREE_ROUND_ROBIN_SHAPING_ENTRIES);
        }
        if (!found)
            return zvi::raise(site, ZV_ERR_ENET_NO_FREE_ROUND_ROBIN_SHAPING_ENTRIES);
    }
    // Round-robin types have already passed an equivalent count check; for strict types this is
    // the one that keeps allocated within configured.
    if (state->allocated + 1 > state->configured)
        return zvi::raise(site, ZV_ERR_ENET_CLASS_COUNT_EXCEED_PORT_CONFIGURED_SIZE);
    // The bound follows the lowest round-robin slot. With last = 11 the first such class takes 11
    // and leaves the bound there; the second takes 10 and lowers it to 10, so a strict class can
    // no longer ask for slot 11.
    if ((type == ZV_ENET_CLASS_RR || type == ZV_ENET_CLASS_RR_CIR_EIR) && chosen < state->strict_bound)
        state->strict_bound = chosen;
    // No refusal follows from here on, so the counts and the flag change together. A caller that
    // fails later must undo them with give_back.
    state->allocated++;
    if (subtype == ZVI_DEV_INTSW_CLASS)
        state->intsw++;
    class_at(*block, chosen)->flags |= ZVI_CLASS_ALLOCATED;
    *slot = chosen;
    return ZV_OK;
}

ZV_status ZVI_EnetMultiClassDeviceSetParams(ZV_U32 chip, ZVI_enet_class_record *r, ZV_handle handle,
                                            ZVI_enet_device_record *main, ZV_U32 subtype,
                                            const ZV_device_enet_multi_class *config)
{
    ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip);
    if (!t)
        return ZVI_ERROR(ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED);
    ZVI_device_record &d = r->dev.head;
    const ZVI_device_record &m = main->head;
    d.handle = handle;
    r->shaping_type = static_cast<ZV_U8>(config->shaping_type);
    // For strict types shaping_params must point to at least one readable 32-bit word. Its low
    // byte becomes the priority, so 0x102 would be kept as 2.
    if (config->shaping_type == ZV_ENET_CLASS_STRICT || config->shaping_type == ZV_ENET_CLASS_STRICT_CIR_EIR)
        r->priority = static_cast<ZV_U8>(*static_cast<const ZV_U32 *>(config->shaping_params));
    // An internal-switching class is counted in the chip-wide total and carries no shaping of its
    // own, while an ordinary class copies its two shaping values from the configuration.
    if (subtype == ZVI_DEV_INTSW_CLASS) {
        t->class_total++;
        r->intsw = 1;
        // The one transmit channel is still available. The delete reads 0 here as a channel that
        // exists and then refuses.
        r->intsw_tx = 1;
    } else {
        r->shaping[0] = config->shaping[0];
        r->shaping[1] = config->shaping[1];
    }
    // Interface, flow and transmit-queue settings are copied from the main device as they stand
    // now, so the class depends on the main device being configured first.
    d.if_mode = m.if_mode;
    d.if_mode2 = m.if_mode2;
    d.l2pi_tx_status = m.l2pi_tx_status;
    r->dev.enet.rx_stats_option = main->enet.rx_stats_option;
    d.type = static_cast<ZV_U16>(subtype);
    d.flow_mode = m.flow_mode;
    d.sw_tq_count = m.sw_tq_count;
    r->dev.enet.chip = chip;
    r->dev.enet.port_kind = main->enet.port_kind;
    r->dev.enet.iw_bkgnd = main->enet.iw_bkgnd;
    r->dev.enet.hw = main->enet.hw;
    // The record was zeroed, and zero could be taken for a real channel or FIFO number, so these
    // fields need their explicit none marks.
    r->dev.enet.rx_channel = ZVI_ENET_NONE32;
    r->dev.enet.channel2 = ZVI_ENET_NONE32;
    r->dev.enet.ptp_fifo = ZVI_ENET_NONE16;
    std::memset(r->dev.enet.ch_byte, ZVI_ENET_NONE8, sizeof r->dev.enet.ch_byte);
    r->main = m.handle;
    main->enet.multi_class = 1;
    d.family = &ZVI_EnetClassDeviceFamily; /* invariant 4 */
    return ZV_OK;
}

} // extern "C"

namespace {

/* Steps 1-5 of a class create; `made` is the record once its slot is taken. */
ZV_handle class_create(const zvi::Site &site, ZV_handle main, ZV_U32 subtype, const ZV_device_enet_multi_class *config,
                       ZVI_enet_class_record **made)
{
    if (zvi::handle_class(main) != ZVI_HANDLE_DEVICE)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (subtype != ZVI_DEV_CLASS && subtype != ZVI_DEV_INTSW_CLASS)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(main);
    ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip);
    ZVI_enet_device_record *m = main_record(main);
    if (!m)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 port = zvi::handle_index(m->head.port);
    ZVI_enet_port_record *p = zvi::enet::port_record(chip, port);
    // Classes hang on the one device named at port set-up; another device on the same port is
    // refused just like a port without classes.
    if (!t || !p || !p->classes || p->classes->main != main)
        return zvi::raise(site, ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED);
    if (subtype == ZVI_DEV_INTSW_CLASS && !p->classes->intsw_port)
        return zvi::raise(site, ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_NOT_SUPPORTED);
    const ZV_U32 n = ZVI_HwEnetMultiClassNumGet(port);
    ZV_U32 priority = 0;
    switch (config->shaping_type) {
    case ZV_ENET_CLASS_STRICT:
        if (!config->shaping_params)
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_PARAMS);
        priority = static_cast<const ZV_enet_multi_class_shaping_strict_parameters *>(config->shaping_params)->priority;
        // This is a coarse limit against the hardware's class number. The exact one comes in
        // ZVI_EnetMultiClassDeviceAlloc, where the priority is added to the port's first slot and
        // compared with the strict bound.
        if (priority > n)
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_PARAMS);
        break;
    case ZV_ENET_CLASS_STRICT_CIR_EIR:
        if (!config->shaping_params)
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_PARAMS);
        priority =
            static_cast<const ZV_enet_multi_class_shaping_strict_cir_eir_parameters *>(config->shaping_params)->priority;
        if (priority > n)
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_PARAMS);
        break;
    case ZV_ENET_CLASS_RR:
        // Plain round robin takes no parameters, so a pointer given with it is refused instead of
        // being ignored.
        if (config->shaping_params)
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_PARAMS);
        break;
    case ZV_ENET_CLASS_RR_CIR_EIR:
        if (!config->shaping_params)
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_PARAMS);
        break;
    default:
        return zvi::raise(site, ZV_ERR_BAD_SHAPING_TYPE);
    }
    ZVI_class_block *b = block_of(t, port);
    ZV_U32 slot = 0;
    if (ZV_status s = ZVI_EnetMultiClassDeviceAlloc(b, p->classes, config->shaping_type, priority, subtype, &slot);
        ZV_ERROR_P(s))
        return s;
    ZVI_enet_class_record *r = class_at(*b, slot);
    *made = r;
    // The index is the one the slot got at port set-up; only the subtype can differ. A lookup with
    // either form therefore reaches the same record.
    const ZV_handle h =
        zvi::handle_make(ZVI_HANDLE_DEVICE_2, subtype, chip, slot + (port - ZVI_PORT_ENET_FIRST) * ZVI_CLASS_DEVICES);
    /* The priority the record keeps is the low byte of the parameters'
       first word, for both strict kinds. */
    ZV_device_enet_multi_class kept = *config;
    ZV_U32 word = priority;
    if (config->shaping_type == ZV_ENET_CLASS_STRICT_CIR_EIR)
        std::memcpy(&word, config->shaping_params, sizeof word);
    // The copy points at a local variable. That holds because the call below reads the priority
    // byte and does not keep the pointer; for round-robin types it does not read it at all.
    kept.shaping_params = &word;
    if (ZV_status s = ZVI_EnetMultiClassDeviceSetParams(chip, r, h, m, subtype, &kept); ZV_ERROR_P(s))
        return s;
    r->dev.head.field_255 = 255;
    r->minus_one = 0xFFFFFFFFu;
    // The serial arbiter has not been told about this class yet; ZVI_EnetMultiClassDeviceStateSet
    // clears the mark once it has passed the state on.
    r->sa_pending = 1;
    return h;
}

/* Gives a refused or deleted class's slot back (invariant 2): the slot
   keeps no internal-switch mark, and the chip's internal-switch class count
   (which sizes the serial arbiter's transmit agents) goes down with it. */
void give_back(ZV_U32 chip, ZVI_enet_class_record *r, ZVI_enet_class_port *state)
{
    // A null record or a slot that is not allocated is left alone, so error paths may call this
    // without knowing how far the create got, and a second call does not count down twice.
    if (!r || !(r->flags & ZVI_CLASS_ALLOCATED))
        return;
    // Only the allocated flag goes. The record and its reserved flag stay in the block, ready for
    // the next create in this slot.
    r->flags &= ~ZVI_CLASS_ALLOCATED;
    r->dev.head.family = nullptr;
    state->allocated--;
    if (r->intsw) {
        state->intsw--;
        ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip);
        // The total is unsigned, so it is tested first; counting down from 0 would wrap to a huge
        // number of classes.
        if (t && t->class_total)
            t->class_total--;
        r->intsw = 0;
        r->intsw_tx = 0;
        r->dev.head.type = ZVI_DEV_CLASS; /* the reserved slot's type, as the port set-up made it */
    }
}

} // namespace

extern "C" {

ZV_handle ZVI_EnetMultiClassDeviceCreate(ZV_handle main, ZV_U32 subtype, const ZV_device_enet_multi_class *config)
{
    ZVI_enet_class_record *made = nullptr;
    const ZV_handle h = class_create(ZVI_SITE, main, subtype, config, &made);
    // The result is a handle or an error status in one value. A null made means that the create
    // was refused before it took a slot, and then there is nothing to give back.
    if (ZV_ERROR_P(h) && made) {
        ZVI_enet_device_record *m = main_record(main);
        ZVI_enet_port_record *p = m ? zvi::enet::port_record(zvi::handle_chip(main), zvi::handle_index(m->head.port))
                                    : nullptr;
        if (p && p->classes)
            give_back(zvi::handle_chip(main), made, p->classes);
    }
    return h;
}

ZV_handle ZVI_G999StreamCreate(ZV_handle device, ZV_U32 type, const ZV_g999_stream *stream)
{
    const zvi::Site site = ZVI_SITE;
    if (!ZVI_RegistryGlobalLockAfterSysCommit())
        return zvi::raise(site, ZV_ERR_ALLOC_BEFORE_SYSCOMMIT);
    // The handle class is tested before the record lookup, so a class handle or any other kind
    // ends as a null record and a handle error.
    ZVI_enet_device_record *m = zvi::handle_class(device) == ZVI_HANDLE_DEVICE ? main_record(device) : nullptr;
    if (!m || !m->g999)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!stream)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(device), port = zvi::handle_index(m->head.port);
    ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip);
    if (!t)
        return zvi::raise(site, ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED);
    ZVI_enet_port_record *p = zvi::enet::port_record(chip, port);
    if (!p || !p->classes)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_class_block *b = block_of(t, port);
    // Stream ids must be unique among the port's allocated classes. Free slots are skipped, as an
    // old id left there must not block a new stream.
    for (ZV_U32 k = p->classes->first; k <= p->classes->last; k++)
        if (const ZVI_enet_class_record *r = class_at(*b, k);
            r && (r->flags & ZVI_CLASS_ALLOCATED) && r->stream_id == stream->stream_id)
            return zvi::raise(site, ZV_ERR_DUPLICATE);
    if (type == 2 && !m->enet.atm)
        return zvi::raise(site, ZV_ERR_ENET_G999_ATM_NOT_CONFIGURED);
    /* Stream types are checked before the class is made: a refused type
       leaves no class without a handle behind. */
    if (type < 1 || type > 3)
        return zvi::raise(site, ZV_ERR_ENET_G999_STREAM_TYPE_NOT_SUPPORTED);
    // A stream is always a round-robin class. The zero initialisation leaves shaping_params null,
    // which class_create demands for that type.
    ZV_device_enet_multi_class cfg{};
    cfg.shaping_type = ZV_ENET_CLASS_RR;
    cfg.shaping[0] = stream->shaping[0];
    cfg.shaping[1] = stream->shaping[1];
    ZVI_enet_class_record *r = nullptr;
    // class_create is called directly, not through the public create, because the code below needs
    // the record to fill in the stream's fields and to give the slot back itself.
    const ZV_handle h = class_create(site, device, ZVI_DEV_CLASS, &cfg, &r);
    if (ZV_ERROR_P(h)) {
        give_back(chip, r, p->classes);
        return h;
    }
    r->stream_id = stream->stream_id;
    r->stream_type = static_cast<ZV_U8>(type);
    r->dev.enet.stream_mode = type; /* what the stream's RSPT entry is written for */
    r->g999_field = 0;
    // The slot's record may have served an earlier stream, so the header is zeroed when the device
    // does not encapsulate; otherwise old bytes would reach the TSPT entry below.
    const bool encap = m->enet.g999_encap != 0;
    if (encap)
        std::memcpy(r->header, stream->header, sizeof r->header);
    else
        std::memset(r->header, 0, sizeof r->header);
    if (type == 1)
        r->option = stream->option;
    if (type == 2) {
        r->dev.enet.atm = 1;
        r->dev.enet.atm_byte[0] = m->enet.atm_byte[0];
        r->dev.enet.atm_byte[1] = m->enet.atm_byte[1];
    }
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    // The TSPT entry combines the stream's own type, id and header with the fragment, length and
    // ATM settings of the main device. It is written during the create, and a refusal there gives
    // the slot back.
    ZVI_l2pi_stream tspt{};
    tspt.type = type;
    tspt.id = stream->stream_id;
    tspt.fragment = m->enet.g999_param;
    tspt.enet_encap = encap ? 1 : 0;
    tspt.length_flag = m->enet.g999_length;
    std::memcpy(tspt.header, r->header, sizeof tspt.header);
    tspt.tx_stats = m->head.l2pi_tx_status;
    tspt.atm_byte2 = m->enet.atm_byte[1];
    ZV_status s = groups ? pkt::g999_tspt_set(chip, &groups[ZVI_ENET_PORT_GROUP], r->dev.head.phy, &tspt)
                         : zvi::raise(site, ZV_ERR_ZDRV);
    if (ZV_ERROR_P(s)) {
        give_back(chip, r, p->classes);
        return s;
    }
    // Counted only after the TSPT entry was written, so a refused stream leaves the count as it
    // was. The delete counts it down again.
    b->g999_streams++;
    return h;
}

// Serves both enable and disable. The transmit status entry is written the same way in both cases;
// the enable value goes to the serial arbiter alone.
ZV_status ZVI_EnetMultiClassDeviceStateSet(ZV_handle handle, ZV_U32 enable)
{
    ZVI_enet_class_record *r = nullptr;
    if (ZV_status s = ZVI_EnetMultiClassDeviceGetByHandle(ZVI_RegistryGlobalLockGet(), handle, &r); ZV_ERROR_P(s))
        return s;
    ZVI_device_record *m = ZVI_DeviceRecordGet(r->main);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = pkt::class_tx_status_set(m, ZV_U32{r->dev.head.if_mode}, ZV_U32{m->if_mode2},
                                               ZV_U32{r->dev.head.l2pi_tx_status}, &r->dev.head);
        ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(handle);
    // The arbiter is set at once when the device's transmit side is available to it or the class
    // is internal-switching. Otherwise the class is just marked pending and the call still
    // succeeds.
    if (ZVI_DeviceTodIsAvailable(&r->dev.head) || r->intsw) {
        if (ZV_status s = ZVI_SaDeviceStateSet(chip, &r->dev.head, ZVI_SA_STATE_TX, enable); ZV_ERROR_P(s))
            return s;
        r->sa_pending = 0;
    } else {
        r->sa_pending = 1;
    }
    return ZV_OK;
}

ZV_status ZVI_EnetMultiClassDeviceEnable(ZV_handle handle, ZV_U32)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_enet_class_record *r = nullptr;
    if (ZV_status s = ZVI_EnetMultiClassGetDeviceData(ZVI_RegistryGlobalLockGet(), handle, &r); ZV_ERROR_P(s))
        return s;
    if (r->flags & ZVI_CLASS_ENABLED)
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_ACTIVE);
    if (ZV_status s = ZVI_EnetMultiClassDeviceStateSet(handle, 1); ZV_ERROR_P(s))
        return s;
    // The flag is set only after the state change succeeded, so a failed enable can be tried again
    // without the already-active error.
    r->flags |= ZVI_CLASS_ENABLED;
    return ZV_OK;
}

// Mirror of the enable: an inactive class is refused, and the flag falls only once the state
// change went through. The direction argument is ignored in both.
ZV_status ZVI_EnetMultiClassDeviceDisable(ZV_handle handle, ZV_U32)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_enet_class_record *r = nullptr;
    if (ZV_status s = ZVI_EnetMultiClassGetDeviceData(ZVI_RegistryGlobalLockGet(), handle, &r); ZV_ERROR_P(s))
        return s;
    if (!(r->flags & ZVI_CLASS_ENABLED))
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_DISABLED);
    if (ZV_status s = ZVI_EnetMultiClassDeviceStateSet(handle, 0); ZV_ERROR_P(s))
        return s;
    r->flags &= ~ZVI_CLASS_ENABLED;
    return ZV_OK;
}

ZV_status ZVI_EnetMultiClassDeviceDelete(ZV_handle handle)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_enet_class_record *r = nullptr;
    if (ZV_status s = ZVI_EnetMultiClassDeviceGetByHandle(ZVI_RegistryGlobalLockGet(), handle, &r); ZV_ERROR_P(s))
        return s;
    /* A reserved slot without a class is no device: nothing to count down. */
    if (!(r->flags & ZVI_CLASS_ALLOCATED))
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (r->flags & ZVI_CLASS_ENABLED)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    /* An internal-switching class whose one transmit channel still lives
       (its count is 0 while the channel exists): the channel's record names
       the class. */
    if (r->intsw && r->intsw_tx == 0)
        return zvi::raise(site, ZV_ERR_DEVICE_CHANNELS_EXIST);
    const ZV_U32 chip = zvi::handle_chip(handle), port = port_of_index(zvi::handle_index(handle));
    ZVI_enet_port_record *p = zvi::enet::port_record(chip, port);
    if (!p || !p->classes)
        return zvi::raise(site, ZV_ERR_ZDRV);
    r->sa_pending = 0;
    const ZVI_enet_device_record *m = main_record(r->main);
    // Only G.999 streams of a committed system have entries of their own to clear here; for other
    // classes the delete goes straight on to the bound and the counts.
    if (ZVI_RegistryGlobalLockAfterSysCommit() && m && m->g999) {
        ZV_stats_enet scratch{};
        // The reset must come before the slot is given back: it looks the class up with the
        // allocated check and would otherwise fail with ZV_ERR_DEVICE.
        if (ZV_status s = ZVI_EnetMultiClassStatisticsReset(handle, &scratch, 1); ZV_ERROR_P(s))
            return s;
        if (ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip)) {
            ZVI_port_group &g = groups[ZVI_ENET_PORT_GROUP];
            const ZV_U32 phy = r->dev.head.phy;
            // Clears the stream's entry in five per-PHY tables. A table without an entry for this
            // PHY gives 0 and is skipped; the 8-byte RSPT entry, for example, takes two stores, at
            // offsets 0 and 4.
            for (auto [table, bytes] : {std::pair{&g.g999_rspt, kRsptBytes}, std::pair{&g.g999_tspt, kTsptBytes},
                                        std::pair{&g.l2pi_rcpt, kRcptBytes}, std::pair{&g.l2pi_tcpt, kTcptBytes},
                                        std::pair{&g.l2pi_l2iwt, kL2iwtBytes}})
                if (const uintptr_t e = zvi::table_entry(*table, phy, bytes))
                    for (ZV_U32 at = 0; at < bytes; at += 4)
                        zvl_be_store32(e + at, 0);
        }
        if (ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip); t && block_of(t, port)->g999_streams)
            block_of(t, port)->g999_streams--;
    }
    const ZV_U32 slot = ZVI_EnetMultiClassGetClassIndex(handle);
    ZVI_enet_class_port &state = *p->classes;
    // Deleting the round-robin class at the bound frees one slot for strict use. With last = 11
    // and the bound at 9, deleting slot 9 moves it to 10, while deleting slot 10 leaves it at 9.
    if ((r->shaping_type == ZV_ENET_CLASS_RR || r->shaping_type == ZV_ENET_CLASS_RR_CIR_EIR) &&
        slot == state.strict_bound && state.strict_bound < state.last)
        state.strict_bound = slot + 1;
    give_back(chip, r, &state);
    r->stream_id = 0;
    return ZV_OK;
}

} // extern "C"

namespace {

/* The class's entry of a per-PHY table of the Ethernet group; 0 when none. */
uintptr_t group_entry(ZV_U32 chip, ZVI_pg_table ZVI_port_group::*table, ZV_U32 phy, ZV_U32 bytes)
{
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    return groups ? zvi::table_entry(groups[ZVI_ENET_PORT_GROUP].*table, phy, bytes) : 0;
}

// Accepts 0 for a missing entry and does nothing, so callers can pass the result of group_entry
// straight in.
void clear_entry(uintptr_t e, ZV_U32 bytes)
{
    if (e)
        for (ZV_U32 at = 0; at < bytes; at += 4)
            zvl_be_store32(e + at, 0);
}

/* The G.999 stream's ATM receive entry: not kept by this chip's tables. */
constexpr uintptr_t kNoAtmEntry = 0;

} // namespace

extern "C" {

// Builds the caller's record in steps: transmit counters from the port-group table, then the
// serial arbiter's share, then receive counters for a G.999 stream. An error in a later step
// leaves the earlier values in the record.
ZV_status ZVI_EnetMultiClassStatistics(ZV_handle handle, void *record, ZV_U32 g999)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    ZVI_enet_class_record *r = nullptr;
    if (ZV_status s = ZVI_EnetMultiClassGetDeviceData(ZVI_RegistryGlobalLockGet(), handle, &r); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(handle), phy = r->dev.head.phy;
    const uintptr_t tx = group_entry(chip, &ZVI_port_group::l2pi_tx_stats, phy, kTxStatsBytes);
    if (!tx)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (r->intsw) {
        pkt::intsw_class_tx_statistics(tx, record);
        // The record arrives as an untyped pointer, so it is copied into a typed local, handed to
        // the arbiter call and copied back whole. The caller's buffer must be at least this large.
        ZVI_cfu_intsw_port_statistics sa;
        std::memcpy(&sa, record, sizeof sa);
        if (ZV_status s = ZVI_SaIntswMultiClassDeviceStatistics(chip, &r->dev.head, &sa); ZV_ERROR_P(s))
            return s;
        std::memcpy(record, &sa, sizeof sa);
    } else {
        pkt::class_tx_statistics(tx, record);
        ZVI_cfu_port_statistics sa;
        std::memcpy(&sa, record, sizeof sa);
        if (ZV_status s = ZVI_SaMultiClassDeviceStatistics(chip, &r->dev.head, &sa); ZV_ERROR_P(s))
            return s;
        /* the serial arbiter's transmit counters: the first two of the record */
        std::memcpy(record, &sa, 2 * sizeof(ZVI_cfu_counter));
    }
    if (g999) {
        const uintptr_t g = group_entry(chip, &ZVI_port_group::g999_stats, phy, kG999StatsBytes);
        const uintptr_t rx = group_entry(chip, &ZVI_port_group::l2pi_rx_stats, phy, kRxStatsBytes);
        if (!g || !rx)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        pkt::g999_rx_statistics(g, rx, kNoAtmEntry, record);
    }
    return ZV_OK;
}

// Clears the counters in hardware and the first four counters of the caller's record; the values
// are not read out first, so a caller that wants them must fetch the statistics before.
ZV_status ZVI_EnetMultiClassStatisticsReset(ZV_handle handle, void *record, ZV_U32 g999)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    ZVI_enet_class_record *r = nullptr;
    if (ZV_status s = ZVI_EnetMultiClassGetDeviceData(ZVI_RegistryGlobalLockGet(), handle, &r); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(handle), phy = r->dev.head.phy;
    std::memset(record, 0, 4 * sizeof(ZVI_cfu_counter));
    if (r->intsw) {
        ZVI_cfu_intsw_port_statistics sa{};
        // The arbiter is reset before the tables, so a refusal here leaves the port-group counters
        // untouched.
        if (ZV_status s = ZVI_SaMultiClassDeviceStatisticsReset(chip, &r->dev.head, &sa); ZV_ERROR_P(s))
            return s;
    } else {
        ZVI_cfu_port_statistics sa{};
        if (ZV_status s = ZVI_SaMultiClassDeviceStatisticsReset(chip, &r->dev.head, &sa); ZV_ERROR_P(s))
            return s;
    }
    clear_entry(group_entry(chip, &ZVI_port_group::l2pi_tx_stats, phy, kTxStatsBytes), kTxStatsBytes);
    if (g999) {
        clear_entry(group_entry(chip, &ZVI_port_group::g999_stats, phy, kG999StatsBytes), kG999StatsBytes);
        clear_entry(group_entry(chip, &ZVI_port_group::l2pi_rx_stats, phy, kRxStatsBytes), kRxStatsBytes);
    }
    return ZV_OK;
}

ZV_status ZVI_EnetMultiClassDeviceCommit(ZV_U32 chip, ZVI_class_table *table, ZV_U32 block, ZV_U32 slot)
{
    const zvi::Site site = ZVI_SITE;
    if (!table || block >= ZVI_CLASS_BLOCKS || slot >= ZVI_CLASS_DEVICES)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_enet_class_record *r = class_at(table->block[block], slot);
    // A slot without a class counts as success, so that the commit walk carries on over the
    // reserved slots.
    if (!r || !(r->flags & ZVI_CLASS_ALLOCATED))
        return ZV_OK;
    // Tested only once an allocated class is found: a port whose slots are all free commits even
    // where the class interface is not in use.
    if (!class_l2pi_used(chip))
        return zvi::raise(site, ZV_ERR_HSPI_NOT_SUPPORTED_WITH_MULTI_CLASS);
    ZVI_device_record &d = r->dev.head;
    if (ZV_status s = pkt::l2pi_tcpt_create(&d); ZV_ERROR_P(s))
        return s;
    ZVI_device_record *m = ZVI_DeviceRecordGet(r->main);
    if (!m)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return pkt::class_tx_status_set(m, ZV_U32{d.if_mode}, ZV_U32{1}, ZV_U32{d.l2pi_tx_status}, &d);
}

void ZVI_EnetMultiClassRelease(ZV_U32 chip)
{
    ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip);
    for (ZV_U32 id = ZVI_PORT_ENET_FIRST; id <= ZVI_PORT_XGI_LAST; id++) {
        ZVI_enet_port_record *p = zvi::enet::port_record(chip, id);
        // A block that still names a main device is dropped even when the port has no record any
        // more; drop_port accepts a null record for this case.
        if (t && ((p && p->classes) || block_of(t, id)->physical))
            drop_port(chip, t, id, p);
        else if (p) {
            free(p->classes);
            p->classes = nullptr;
        }
    }
    // The table is freed only if its tag shows that the port set-up made it, and only after the
    // loop, since the blocks emptied there lie inside it.
    if (t && table_entry(chip)->word0 == tag_of(t)) {
        (void)zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, chip, nullptr);
        table_entry(chip)->word0 = 0;
        free(t);
    }
}

} // extern "C"

/* ---- the class-device family ------------------------------------------------------------ */

namespace {

// The port argument carries the handle of the main device here, because this family creates on a
// device. The g999_stream flag decides which structure the untyped configuration pointer is read
// as.
ZV_handle family_create(const ZVI_device_create_args *a)
{
    if (a->g999_stream)
        return ZVI_G999StreamCreate(a->port, a->stream, static_cast<const ZV_g999_stream *>(a->config));
    return ZVI_EnetMultiClassDeviceCreate(a->port, a->type, static_cast<const ZV_device_enet_multi_class *>(a->config));
}

ZV_status ZVI_MultiClassDeviceCommit(ZV_U32 chip)
{
    ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip);
    if (!t)
        return ZV_OK;
    for (ZV_U32 b = ZVI_CLASS_BLOCK_FIRST; b < ZVI_CLASS_BLOCKS; b++)
        for (ZV_U32 k = t->block[b].first_class; t->block[b].physical && k <= t->block[b].last_class; k++)
            if (ZV_status s = ZVI_EnetMultiClassDeviceCommit(chip, t, b, k); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

ZV_status family_enable(const ZVI_device_ref *d, ZV_U32 direction)
{
    return ZVI_EnetMultiClassDeviceEnable(d->handle, direction);
}
ZV_status family_disable(const ZVI_device_ref *d, ZV_U32 direction)
{
    return ZVI_EnetMultiClassDeviceDisable(d->handle, direction);
}
ZV_status family_remove(const ZVI_device_ref *d) { return ZVI_EnetMultiClassDeviceDelete(d->handle); }

// A failed lookup gives 0 and hides its error here; the statistics call that follows looks the
// same handle up again and reports it.
ZV_U32 g999_flag(ZV_handle handle)
{
    ZVI_enet_class_record *r = nullptr;
    if (ZV_ERROR_P(ZVI_EnetMultiClassDeviceGetByHandle(ZVI_RegistryGlobalLockGet(), handle, &r)))
        return 0;
    const ZVI_enet_device_record *m = main_record(r->main);
    return m && m->g999 ? 1 : 0;
}

ZV_status family_statistics(const ZVI_device_ref *d, void *record)
{
    return ZVI_EnetMultiClassStatistics(d->handle, record, g999_flag(d->handle));
}
ZV_status family_statistics_reset(const ZVI_device_ref *d, void *record)
{
    return ZVI_EnetMultiClassStatisticsReset(d->handle, record, g999_flag(d->handle));
}

} // namespace

extern "C" {

// There is no alloc entry because the class records come from the port set-up, and a create only
// takes one of them. Port kind DEVICE matches this: a class is created on a main device, not on a
// port.
const ZVI_device_family ZVI_EnetClassDeviceFamily = {
    .name = "Ethernet classes",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_DEVICE),
    .types = ZVI_TYPE_BIT(ZVI_DEV_CLASS) | ZVI_TYPE_BIT(ZVI_DEV_INTSW_CLASS),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_MULTI_CLASS,
    .record_size = 0,
    .create = family_create,
    .alloc = nullptr,
    .commit = ZVI_MultiClassDeviceCommit,
    .enable = family_enable,
    .disable = family_disable,
    .modify = nullptr,
    .remove = family_remove,
    .statistics = family_statistics,
    .statistics_reset = family_statistics_reset,
    .flush = nullptr,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

} // extern "C"
