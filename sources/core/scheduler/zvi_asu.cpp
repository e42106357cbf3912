/*
 * The ATM scheduling unit: hierarchical shaping of ATM devices and TQ
 * flushes (see zvi_asu.h for the life cycle and invariants).
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_asu"
#include "core/zvi_status.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_platform.h"

namespace {

// Shapes ATM device queues by key and flushes their TQs. Register stores the keys, config groups
// them and takes a TPT entry per group, and rate table init writes each key's entry offset; they
// run in that order because each reads what the one before left in the device. Modify repeats this
// work on new arrays and swaps them in after the host command succeeds. The flushes walk linked
// CTDs inside the area recorded by ZVI_AsuCtdAreaSet. The shared entries and the CTD area are per
// chip, in the scheduler record.
constexpr ZV_U32 kVbusRateTable = 9;
constexpr ZV_U32 kVbusCtdFifos = 10;
constexpr ZV_U32 kInternalBus = 2;
constexpr ZV_U32 kHostCmdRateTable = 0x4C000000u;
// The wait a modify makes between handing over the new rate table and freeing the old one.
constexpr ZV_U32 kModifyDelayUs = 1000;
constexpr ZV_U32 kTqs = 4;
constexpr ZV_U32 kHwFifos = 4;

/* ---- the chip's transmit PHY table ------------------------------------------------ */

ZV_U32 tpt_allocate(ZV_U32 chip) { return ZVI_TptAllocateHier(ZVI_TptGet(chip)); }
void tpt_free(ZV_U32 chip, ZV_U32 entry)
{
    // Group slots start as ZVI_ASU_NO_ENTRY, so cleanup code can pass a slot that was never filled
    // without checking it first.
    if (entry != ZVI_ASU_NO_ENTRY)
        ZVI_TptFreeHier(ZVI_TptGet(chip), entry);
}
ZV_status tpt_clear(ZV_U32 chip, ZV_U32 entry, ZV_U32 kind, ZV_U32 value)
{
    return ZVI_TptClear(ZVI_TptGet(chip), chip, entry, kind, value, 0);
}
uintptr_t tpt_entry(ZV_U32 chip, ZV_U32 entry) { return ZVI_TptEntryHost(chip, entry); }
ZV_U32 tpt_index_atm(ZV_U32 chip, ZV_U32 port, const ZVI_device_record &d)
{
    return ZVI_TptIndexAtm(chip, ZVI_TptGet(chip), port, d.phy, d.multi_phy, d.zmux_phy);
}

/* A hierarchical entry cleared with `kind`; ZVI_ASU_NO_ENTRY and the failure otherwise. */
ZV_status take_entry(ZV_U32 chip, ZV_U32 kind, ZV_U16 *entry)
{
    // *entry is written only on success. Callers that keep the slot, such as the group arrays,
    // rely on its preset ZVI_ASU_NO_ENTRY to mean that nothing was taken.
    const ZV_U32 e = tpt_allocate(chip);
    if (e == ZVI_ASU_NO_ENTRY)
        return ZVI_ERROR(ZV_ERR_TPT_UNAVAILABLE);
    // An entry that cannot be cleared goes straight back to the table, so the caller has nothing
    // to return on failure.
    if (ZV_status st = tpt_clear(chip, e, kind, 0); ZV_ERROR_P(st)) {
        tpt_free(chip, e);
        return st;
    }
    *entry = (ZV_U16)e;
    return ZV_OK;
}

/* ---- host arrays ---------------------------------------------------------------- */

ZV_U16 *array(ZV_U32 n) { return static_cast<ZV_U16 *>(calloc(n ? n : 1, sizeof(ZV_U16))); }
// Takes the pointer by reference and nulls it, so releasing the same field twice is harmless and
// later null checks hold.
void release(ZV_U16 *&p)
{
    free(p);
    p = nullptr;
}

/* ---- analysis ------------------------------------------------------------------- */

/* The groups of a key list: keys in order of first appearance, their counts. */
struct Analysis {
    // Owns its arrays but has no destructor: either drop() is called on a failure path, or the
    // pointers are handed to the device and this object is simply forgotten. Calling drop() after
    // the hand-over would free the device's arrays. The shared flag records that key 0xFFFE
    // occurred; such keys form no group.
    ZV_U16 *group_keys = nullptr;
    ZV_U16 *group_counts = nullptr;
    ZV_U16 *group_tpt = nullptr;
    ZV_U16 count = 0;
    bool shared = false;

    void drop()
    {
        release(group_keys);
        release(group_counts);
        release(group_tpt);
    }
};

/* Linear: a key finds its group through the lookup table. */
ZV_status analyse(const ZV_U16 *keys, ZV_U32 n, Analysis &a)
{
    // Sized for the worst case, in which every key is distinct. The number of groups is known only
    // after the pass below.
    a.group_keys = array(n);
    a.group_counts = array(n);
    if (!a.group_keys || !a.group_counts) {
        a.drop();
        return ZVI_ERROR(ZV_ERR_SCHED_REG_ALLOC_FAILED);
    }
    std::unordered_map<ZV_U16, ZV_U16> index;
    const ZV_status grown = zvi::host_grow(ZVI_SITE, ZV_ERR_SCHED_REG_ALLOC_FAILED, [&] {
        // Only a starting size: the map still grows when a longer list has more than 4096 distinct
        // keys.
        index.reserve(n < 4096 ? n : 4096);
        for (ZV_U32 i = 0; i < n; i++) {
            const ZV_U16 k = keys[i];
            if (k == ZVI_ASU_KEY_SHARED) {
                a.shared = true;
                continue;
            }
            // a.count is the index the group will get if the key is new. For keys 7, 5, 7 the map
            // becomes 7 to 0 and 5 to 1, the group keys are 7, 5 and the counts are 2, 1.
            auto [it, fresh] = index.try_emplace(k, a.count);
            if (fresh) {
                a.group_keys[a.count] = k;
                a.group_counts[a.count++] = 1;
            } else {
                a.group_counts[it->second]++;
            }
        }
    });
    if (ZV_ERROR_P(grown)) {
        a.drop();
        return grown;
    }
    a.group_tpt = array(a.count);
    if (!a.group_tpt) {
        a.drop();
        return ZVI_ERROR(ZV_ERR_SCHED_REG_ALLOC_FAILED);
    }
    // Marks every group as having no entry yet, which lets a later failure tell taken entries from
    // untaken ones.
    for (ZV_U32 g = 0; g < a.count; g++)
        a.group_tpt[g] = ZVI_ASU_NO_ENTRY;
    return ZV_OK;
}

ZV_U16 dominant(const ZVI_atm_device_head &d, const Analysis &a)
{
    // Queue mode 0 asks for no dominant key, and a list of only shared keys has no group to
    // choose. ZVI_ASU_KEY_END is a usable answer because it ends key lists and so cannot equal a
    // stored key.
    if (d.device.queue_mode == 0 || a.count == 0)
        return ZVI_ASU_KEY_END;
    // The strict comparison lets the earliest group win a tie: counts 2, 3, 3 pick the second
    // group. Queues with the shared key take no part, however many there are.
    ZV_U32 best = 0;
    for (ZV_U32 g = 1; g < a.count; g++)
        if (a.group_counts[g] > a.group_counts[best])
            best = g;
    return a.group_keys[best];
}

/* The two shared entries, taken once per chip when a device first uses key 0xFFFE. */
ZV_status shared_entries(ZV_U32 chip)
{
    ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_SCHED_NOT_INITIALIZED);
    // Checking the first slot is enough because both are stored together, after both entries have
    // been taken.
    if (s->asu_shared[0] != ZVI_ASU_NO_ENTRY)
        return ZV_OK;
    ZV_U16 first = 0, second = 0;
    if (ZV_status st = take_entry(chip, 0, &first); ZV_ERROR_P(st))
        return st;
    // The two entries are cleared with kinds 0 and 1. If the second cannot be had, the first goes
    // back and the scheduler's slots stay untouched, so the next device that needs them tries
    // again.
    if (ZV_status st = take_entry(chip, 1, &second); ZV_ERROR_P(st)) {
        tpt_free(chip, first);
        return st;
    }
    s->asu_shared[0] = first;
    s->asu_shared[1] = second;
    return ZV_OK;
}

/* Keys before the end marker; at most capacity + 1 are read. */
ZV_status count_keys(const ZVI_atm_device_head &d, const ZV_U16 *keys, ZV_U32 *n)
{
    if (!keys)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 cap = d.hier.key_capacity;
    ZV_U32 i = 0;
    // Reading one place past the capacity leaves room for the end marker of a full list. With a
    // capacity of 3, three keys and the marker give i = 3 and pass; four keys without a marker
    // give i = 4 and are refused.
    while (i <= cap && keys[i] != ZVI_ASU_KEY_END)
        i++;
    if (i > cap)
        return ZVI_ERROR(ZV_ERR_HIER_TABLE_EXCEEDS_DEVICE_LIMIT);
    *n = i;
    return ZV_OK;
}

/* ---- CTDs ------------------------------------------------------------------------ */

struct CtdArea {
    ZV_U32 base = 0, size = 0;
    uintptr_t host = 0;

    bool holds(ZV_U32 ctd) const
    {
        // The upper bound makes the whole 8-byte CTD fit. With base 0x1000 and size 0x20, 0x1018
        // is the last one accepted; 0x1020 is past the end and 0x101C is off the boundary. Testing
        // ctd >= base first keeps the subtraction from wrapping.
        return size != 0 && ctd >= base && ctd - base <= size - ZVI_CTD_ALIGN && (ctd - base) % ZVI_CTD_ALIGN == 0;
    }
    ZV_U32 capacity() const { return size / ZVI_CTD_ALIGN; }
};

CtdArea ctd_area(ZV_U32 chip)
{
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    // Without a scheduler the area is empty, so holds() refuses every CTD and no host address is
    // touched.
    return s ? CtdArea{s->ctd_base, s->ctd_size, s->ctd_host} : CtdArea{};
}

/* Gives one CTD back: clears its queued bit, answers its link. */
ZV_U32 return_ctd(const CtdArea &area, ZV_U32 ctd)
{
    // Turns the chip address into a host address by its offset in the area. There is no check
    // here: callers must have passed ctd through holds() first.
    const uintptr_t h = area.host + (ctd - area.base);
    zvi::ctd::Word1::update(h, zvi::ctd::Word1::queued(0));
    return zvi::ctd::Link::load(h);
}

/* Returns the CTDs of one TQ, first to last. */
ZV_status flush_tq(const CtdArea &area, ZV_U32 first, ZV_U32 last)
{
    ZV_U32 ctd = first;
    // Each step gives one CTD back, so a sound chain cannot need more steps than the area has
    // CTDs. A 0x20-byte area allows four.
    for (ZV_U32 steps = 0; steps < area.capacity(); steps++) {
        // Links are read from chip memory, so each one is tested before it is used as an address.
        // CTDs returned before a bad link stay returned.
        if (!area.holds(ctd))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 next = return_ctd(area, ctd);
        // The chain ends at the recorded last CTD even if that one still carries a link; a link of
        // 0 ends it as well.
        if (ctd == last || next == 0)
            return ZV_OK;
        ctd = next;
    }
    return ZVI_ERROR(ZV_ERR_ZDRV); /* a chain longer than the area: a loop */
}

ZV_U32 own_entry(ZV_U32 chip, const ZVI_atm_device_head &d)
{
    // An IMA group device is looked up by its group number rather than its port: group 3 gives key
    // 1437 + 3 = 1440.
    const ZV_U32 port = d.device.type == ZVI_DEV_IMA_GROUP ? ZVI_ASU_IMA_TPT_KEY + d.hier.ima_group
                                                           : zvi::handle_index(d.device.port);
    return tpt_index_atm(chip, port, d.device);
}

const ZVI_memory_map *memory(ZV_U32 chip) { return zvi::find<zvi::slot::Memory>(chip); }

bool rate_tables_internal(ZV_U32 chip)
{
    const ZVI_memory_map *map = memory(chip);
    // A missing memory map counts as internal. Modify and resource free refuse in that case, which
    // is why they can use the map afterwards without a null check.
    return !map || ZVI_MemoryBusOfVirtualBus(map, kVbusRateTable) == kInternalBus;
}

/* Fills `table` (host address) for `keys` with the groups of `a`. */
ZV_status fill_rate_table(ZV_U32 chip, const ZVI_atm_device_head &d, const ZV_U16 *keys, ZV_U32 n,
                          const ZV_U16 *group_keys, const ZV_U16 *group_tpt, ZV_U32 groups, uintptr_t table)
{
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    if (!s || !table || (n && !keys))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Builds a lookup from key to entry, so filling the table takes one probe per queue instead of
    // a scan of the groups.
    std::unordered_map<ZV_U16, ZV_U16> entry_of;
    if (ZV_status st = zvi::host_grow(ZVI_SITE, ZV_ERR_SCHED_REG_ALLOC_FAILED,
                                      [&] {
                                          entry_of.reserve(groups);
                                          for (ZV_U32 g = 0; g < groups; g++)
                                              entry_of.emplace(group_keys[g], group_tpt[g]);
                                      });
        ZV_ERROR_P(st))
        return st;
    // Any nonzero kind uses the second shared entry, matching the order in which shared_entries
    // stores them.
    const ZV_U32 shared = s->asu_shared[d.tpt_kind ? 1 : 0];
    for (ZV_U32 i = 0; i < n; i++) {
        ZV_U32 word;
        if (keys[i] == ZVI_ASU_KEY_SHARED) {
            // Words are byte offsets, not entry numbers: entry 5 is written as 5 x 64 = 320.
            word = shared * ZVI_TPT_ENTRY_BYTES;
        } else if (keys[i] == d.hier.dominant_key) {
            // 0 stands for the device's own entry. The dominant group may have an entry of its own
            // in group_tpt, but no queue is pointed at it while the key is dominant.
            word = 0;
        } else {
            auto it = entry_of.find(keys[i]);
            // A key without a group means that the key list and the groups do not belong together.
            // Words written before this point remain in the table.
            if (it == entry_of.end())
                return ZVI_ERROR(ZV_ERR_ZDRV);
            word = ZV_U32{it->second} * ZVI_TPT_ENTRY_BYTES;
        }
        // Table words are big-endian, four bytes per queue in key order; ZVI_HierTqFlush reads
        // them back the same way.
        zvl_be_store32(table + 4 * i, word);
    }
    return ZV_OK;
}

} // namespace

extern "C" {

void ZVI_AsuCtdAreaSet(ZV_U32 chip, ZV_U32 base, uintptr_t host, ZV_U32 size)
{
    if (ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip)) {
        s->ctd_base = base;
        s->ctd_host = host;
        s->ctd_size = size;
    }
}

ZV_status ZVI_AsuHierShapingRegister(ZV_U32, ZVI_atm_device_head *d, const ZV_U16 *keys)
{
    ZV_U32 n = 0;
    if (ZV_status st = count_keys(*d, keys, &n); ZV_ERROR_P(st))
        return st;
    // The copy is complete before the old list is freed, so a rejected list or a failed allocation
    // leaves the device's keys and length unchanged. The end marker is not copied;
    // rate_table_length alone says where the list ends.
    ZV_U16 *copy = array(n);
    if (!copy)
        return ZVI_ERROR(ZV_ERR_SCHED_REG_ALLOC_FAILED);
    memcpy(copy, keys, n * sizeof(ZV_U16));
    free(d->hier.keys);
    d->hier.keys = copy;
    d->rate_table_length = (ZV_U16)n;
    return ZV_OK;
}

ZV_status ZVI_AsuHierShapingTableAnalyze(ZV_U32 chip, ZVI_atm_device_head *d)
{
    Analysis a;
    // Works on the keys and length stored by register. The device's old group arrays are replaced
    // only after the analysis and the shared entries have both succeeded.
    if (ZV_status st = analyse(d->hier.keys, d->rate_table_length, a); ZV_ERROR_P(st))
        return st;
    if (a.shared)
        if (ZV_status st = shared_entries(chip); ZV_ERROR_P(st)) {
            a.drop();
            return st;
        }
    release(d->hier.group_keys);
    release(d->hier.group_counts);
    release(d->hier.group_tpt);
    // Ownership of the arrays moves to the device here, so a.drop() must not run after this point.
    // The dominant key can still be computed from a, whose pointers remain valid.
    d->hier.group_keys = a.group_keys;
    d->hier.group_counts = a.group_counts;
    d->hier.group_tpt = a.group_tpt;
    d->hier.group_count = a.count;
    d->hier.dominant_key = dominant(*d, a);
    return ZV_OK;
}

ZV_status ZVI_AsuHierShapingConfig(ZV_U32 chip, ZVI_atm_device_head *d)
{
    if (ZV_status st = ZVI_AsuHierShapingTableAnalyze(chip, d); ZV_ERROR_P(st))
        return st;
    // Takes the entries in group order. If the third group fails, the entries of the first two go
    // back and their slots return to ZVI_ASU_NO_ENTRY, so a later resource free does not return
    // them again. The analysed groups stay in the device.
    for (ZV_U32 g = 0; g < d->hier.group_count; g++)
        if (ZV_status st = take_entry(chip, d->tpt_kind, &d->hier.group_tpt[g]); ZV_ERROR_P(st)) {
            for (ZV_U32 k = 0; k < g; k++) {
                tpt_free(chip, d->hier.group_tpt[k]);
                d->hier.group_tpt[k] = ZVI_ASU_NO_ENTRY;
            }
            return st;
        }
    return ZV_OK;
}

ZV_status ZVI_AsuHierRateTableInit(ZV_U32 chip, ZVI_atm_device_head *d)
{
    return fill_rate_table(chip, *d, d->hier.keys, d->rate_table_length, d->hier.group_keys, d->hier.group_tpt,
                           d->hier.group_count, d->rate_table_host);
}

ZV_status ZVI_AsuHierShapingTableModify(ZV_U32 chip, ZVI_atm_device_head *d, const ZV_U16 *keys)
{
    // A table on the internal bus cannot be given back, so replacing it is refused before anything
    // is allocated or taken.
    if (rate_tables_internal(chip))
        return ZVI_ERROR(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE);
    ZV_U32 n = 0;
    if (ZV_status st = count_keys(*d, keys, &n); ZV_ERROR_P(st))
        return st;

    /* Everything new is built aside; the device changes only at the end. */
    ZV_U16 *new_keys = array(n);
    if (!new_keys)
        return ZVI_ERROR(ZV_ERR_SCHED_REG_ALLOC_FAILED);
    memcpy(new_keys, keys, n * sizeof(ZV_U16));
    Analysis a;
    if (ZV_status st = analyse(new_keys, n, a); ZV_ERROR_P(st)) {
        free(new_keys);
        return st;
    }
    // Lists only the entries taken by this call. Entries carried over from the old groups are left
    // out, because undo would otherwise free entries the device is still using.
    std::vector<ZV_U16> taken;
    auto undo = [&](ZV_status st) {
        for (ZV_U16 e : taken)
            tpt_free(chip, e);
        a.drop();
        free(new_keys);
        return st;
    };
    // Shared entries taken here belong to the chip, so undo leaves them in place for later use.
    if (a.shared)
        if (ZV_status st = shared_entries(chip); ZV_ERROR_P(st))
            return undo(st);

    /* Kept keys keep their entries; new keys take one. */
    std::unordered_map<ZV_U16, ZV_U16> old_entry;
    if (ZV_status st = zvi::host_grow(ZVI_SITE, ZV_ERR_SCHED_REG_ALLOC_FAILED,
                                      [&] {
                                          old_entry.reserve(d->hier.group_count);
                                          for (ZV_U32 g = 0; g < d->hier.group_count; g++)
                                              old_entry.emplace(d->hier.group_keys[g], d->hier.group_tpt[g]);
                                      });
        ZV_ERROR_P(st))
        return undo(st);
    // Example: the old groups are 5 and 7 on entries 10 and 11, and the new keys are 7 and 9. Key
    // 7 keeps entry 11 and leaves old_entry, and key 9 takes a new one. What remains, key 5 with
    // entry 10, is the set of dropped groups, freed only after the firmware has the new table.
    for (ZV_U32 g = 0; g < a.count; g++) {
        if (auto it = old_entry.find(a.group_keys[g]); it != old_entry.end()) {
            a.group_tpt[g] = it->second;
            old_entry.erase(it);
            continue;
        }
        if (ZV_status st = take_entry(chip, d->tpt_kind, &a.group_tpt[g]); ZV_ERROR_P(st))
            return undo(st);
        if (ZV_status st = zvi::host_grow(ZVI_SITE, ZV_ERR_SCHED_REG_ALLOC_FAILED,
                                          [&] { taken.push_back(a.group_tpt[g]); });
            ZV_ERROR_P(st)) {
            // The entry did not get into the taken list, so undo would miss it and it has to be
            // returned by hand.
            tpt_free(chip, a.group_tpt[g]);
            return undo(st);
        }
    }

    const ZV_U32 own = own_entry(chip, *d);
    if (own == ZVI_ASU_NO_ENTRY)
        return undo(ZVI_ERROR(ZV_ERR_ZDRV));
    const ZVI_memory_map *map = memory(chip);
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(map, kVbusRateTable);
    // One 32-bit word per queue. An empty key list needs no memory, so table 0 is an error only
    // when n is not 0.
    const ZV_U32 table = n ? ZVI_memalloc(vbank, n * 4, 4) : 0;
    if (n && table == 0)
        return undo(ZVI_ERROR(ZV_ERR_TPT_ALLOCATION));
    const uintptr_t table_host = table + ZVI_MemoryOffsetOfVirtualBus(map, kVbusRateTable);
    // From here on a failure must also give back the new table. The old one is still the device's
    // and is not touched.
    auto undo_table = [&](ZV_status st) {
        if (table)
            ZVI_free(vbank, table);
        return undo(st);
    };
    /* The dominant key stays what it was. */
    ZVI_atm_device_head view = *d;
    if (ZV_status st = fill_rate_table(chip, view, new_keys, n, a.group_keys, a.group_tpt, a.count, table_host);
        ZV_ERROR_P(st))
        return undo_table(st);
    /* The own entry's rate-table words, as they will read, go to the firmware
       through the staging entry. */
    view.rate_table = table;
    view.rate_table_length = (ZV_U16)n;
    ZV_U32 staging = 0;
    if (ZV_status st = ZVI_RtptStage(chip, &view, &staging); ZV_ERROR_P(st))
        return undo_table(st);
    // The command word carries the device's own entry number in its low bits. This is the last
    // step that can be undone; after it succeeds the device must follow the firmware.
    if (ZV_status st = ZVI_HostCommand(chip, kHostCmdRateTable | own, staging); ZV_ERROR_P(st))
        return undo_table(st);

    /* The firmware has the new table: the device takes the new state. */
    for (auto &[key, entry] : old_entry)
        tpt_free(chip, entry);
    // Only one earlier generation is kept. The current group keys and entries move to the prev
    // fields without a copy, so ZV_SysAsuHierGroupFlush can still find the entry of a dropped
    // group; the list from the modify before that is freed.
    release(d->hier.prev_keys);
    release(d->hier.prev_tpt);
    d->hier.prev_keys = d->hier.group_keys;
    d->hier.prev_tpt = d->hier.group_tpt;
    d->hier.prev_count = d->hier.group_count;
    release(d->hier.group_counts);
    free(d->hier.keys);
    d->hier.keys = new_keys;
    d->hier.group_keys = a.group_keys;
    d->hier.group_counts = a.group_counts;
    d->hier.group_tpt = a.group_tpt;
    d->hier.group_count = a.count;
    d->rate_table_length = (ZV_U16)n;
    // Both values are read before the fields are overwritten. Without the flag at 1 the device did
    // not own its old table, and nothing is freed for it.
    const ZV_U32 old_table = d->rate_table;
    const bool had_table = d->hier.rate_table_flag == 1;
    d->rate_table = table;
    d->rate_table_host = table_host;
    d->hier.rate_table_flag = 1;

    /* The firmware may still read the old table for a while. */
    ZVL_Delay(kModifyDelayUs);
    if (had_table && old_table)
        return ZVI_free(vbank, old_table);
    return ZV_OK;
}

ZV_status ZVI_AsuHierResourceFree(ZV_U32 chip, ZV_U32, ZVI_atm_device_head *d)
{
    ZVI_asu_hier &h = d->hier;
    /* A rate table that cannot be given back refuses the free before
       anything goes: the device keeps its groups' entries, keys and table,
       and its shaping goes on working. */
    if (ZVI_AsuHierRateTableUnfreeable(chip, d))
        return ZVI_ERROR(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE);
    // The array may be null when no groups were ever analysed. Slots still at ZVI_ASU_NO_ENTRY are
    // skipped by tpt_free.
    for (ZV_U32 g = 0; h.group_tpt && g < h.group_count; g++)
        tpt_free(chip, h.group_tpt[g]);
    release(h.keys);
    release(h.group_keys);
    release(h.group_counts);
    release(h.group_tpt);
    release(h.prev_keys);
    release(h.prev_tpt);
    h.group_count = h.prev_count = 0;
    d->rate_table_length = 0;
    // Only a table the device owns is released; with any other flag value the address fields are
    // left alone.
    if (h.rate_table_flag == 1) {
        if (d->rate_table)
            if (ZV_status st = ZVI_free(ZVI_MemoryVbankOfVirtualBus(memory(chip), kVbusRateTable),
                                        d->rate_table);
                ZV_ERROR_P(st))
                return st;
        d->rate_table = 0;
        d->rate_table_host = 0;
    }
    h.rate_table_flag = 0;
    d->hier_shaping = 0;
    return ZV_OK;
}

bool ZVI_AsuHierRateTableUnfreeable(ZV_U32 chip, const ZVI_atm_device_head *d)
{
    // A null device, or one that does not own its table, has nothing that could block a free.
    return d && d->hier.rate_table_flag == 1 && rate_tables_internal(chip);
}

void ZVI_AsuHierHostRelease(ZVI_atm_device_head *d)
{
    if (!d)
        return;
    // Frees host memory only. The counts go to 0 with the arrays, so loops over the groups do not
    // index null pointers.
    ZVI_asu_hier &h = d->hier;
    release(h.keys);
    release(h.group_keys);
    release(h.group_counts);
    release(h.group_tpt);
    release(h.prev_keys);
    release(h.prev_tpt);
    h.group_count = h.prev_count = 0;
}

ZV_U32 ZVI_AsuHierTqFind(ZV_U16 key, ZV_U32 count, const ZV_U16 *keys, const ZV_U16 *entries, ZV_U16 *entry)
{
    // Null arrays count as empty, which covers a device that has never been modified. *entry is
    // written only on a match.
    for (ZV_U32 i = 0; keys && entries && i < count; i++)
        if (keys[i] == key) {
            *entry = entries[i];
            return 0;
        }
    return 1;
}

ZV_U32 ZVI_ReturnCtd(ZV_U32 chip, ZV_U32 ctd)
{
    const CtdArea area = ctd_area(chip);
    // A result of 0 can mean a CTD outside the area or a link of 0, so a caller cannot tell the
    // two apart.
    return area.holds(ctd) ? return_ctd(area, ctd) : 0;
}

ZV_status ZVI_AsuSwTqFlush(ZV_U32 chip, ZVI_atm_device_head *d, ZV_U32 index, ZV_U32 mode, ZV_U32 value)
{
    // Mode 1 takes a rate-table word, mode 0 an entry number: word 320 and index 5 both reach
    // entry 5.
    const ZV_U32 entry = mode == 1 ? index / ZVI_TPT_ENTRY_BYTES : index;
    const uintptr_t h = tpt_entry(chip, entry);
    if (!h)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const CtdArea area = ctd_area(chip);
    const ZV_U32 w0 = zvi::tpt_atm::Word0::load(h);
    // A TQ is walked only when its bit in word 0 is set and it has a first CTD; the first and last
    // fields of other TQs are not followed.
    for (ZV_U32 t = 0; t < kTqs; t++) {
        const ZV_U32 first = zvi::tpt_atm::First::load(h, t);
        if (!zvi::tpt_atm::Word0::tq[t].get(w0) || first == 0)
            continue;
        if (ZV_status st = flush_tq(area, first, zvi::tpt_atm::Last::load(h, t)); ZV_ERROR_P(st))
            return st;
    }
    // The clear comes last because the walks need the entry's first and last CTDs. If a walk
    // fails, the entry is left uncleared.
    return tpt_clear(chip, entry, d->tpt_kind, value);
}

ZV_status ZVI_HierTqFlush(ZV_U32 chip, ZVI_atm_device_head *d, ZV_U32 index)
{
    const uintptr_t h = tpt_entry(chip, index);
    const ZV_U32 n = d->rate_table_length;
    if (!h || n == 0 || !d->rate_table_host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Positions are chip addresses inside the rate table, both ends included. With a table at
    // 0x1000 and n = 8, the last word is at 0x101C; from 0x1004 to 0x100C covers words 1, 2 and 3.
    const ZV_U32 from = zvi::tpt_atm::RatePos::load(h), to = zvi::tpt_atm::RateEnd::load(h);
    const ZV_U32 base = d->rate_table, last = base + 4 * (n - 1);
    if (from < base || to > last || from > to || (from - base) % 4 || (to - base) % 4)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* Every word is looked at before any CTD goes back: each names a whole
       entry of the committed table by its byte offset. */
    for (ZV_U32 a = from; a <= to; a += 4) {
        // The difference from the table's chip address is applied to its host address, since the
        // positions cannot be used as host pointers.
        const ZV_U32 word = zvl_be_load32(d->rate_table_host + (a - base));
        if (word % ZVI_TPT_ENTRY_BYTES != 0 || (word != 0 && !tpt_entry(chip, word / ZVI_TPT_ENTRY_BYTES)))
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    for (ZV_U32 a = from; a <= to; a += 4) {
        const ZV_U32 word = zvl_be_load32(d->rate_table_host + (a - base));
        /* 0 is the dominant key's word: the device's own entry, not entry 0
           (another PHY's, whose queues and words are not this device's).
           The own entry holds the rate table's words, which a clear would
           take from the firmware, so no word flushes it. */
        if (word == 0)
            continue;
        if (ZV_status st = ZVI_AsuSwTqFlush(chip, d, word, 1, 0); ZV_ERROR_P(st))
            return st;
    }
    return ZV_OK;
}

ZV_status ZVI_AsuHwTqFlush(ZV_U32 chip, ZV_U32 fifo)
{
    const ZVI_memory_map *map = memory(chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, kVbusCtdFifos);
    const CtdArea area = ctd_area(chip);
    // Drains four consecutive FIFOs, starting at the one given.
    for (ZV_U32 f = fifo; f < fifo + kHwFifos; f++) {
        /* A FIFO holds at most the area's CTDs. */
        for (ZV_U32 got = 0; got <= area.capacity(); got++) {
            ZV_U32 ctd = 0;
            const ZV_status st = ZVI_ZmmFifoGet(chip, bus, f, &ctd);
            // This status means that the FIFO is empty, not that the flush failed; a CTD of 0 is
            // treated the same way. Any other error ends the whole flush.
            if (st == ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_GET))
                break;
            if (ZV_ERROR_P(st))
                return st;
            if (ctd == 0)
                break;
            if (!area.holds(ctd))
                return ZVI_ERROR(ZV_ERR_ZDRV);
            // The link is ignored: each CTD comes out of the FIFO by itself, so there is no chain
            // to follow.
            return_ctd(area, ctd);
        }
    }
    return ZV_OK;
}

ZV_status ZVI_HierIdleFormatModify(ZVI_atm_device_head *d, ZV_U32 format)
{
    // The idle format field is two bits wide, so 3 is the largest value it can hold.
    if (format > 3)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(d->device.port);
    const ZV_U32 own = tpt_index_atm(chip, zvi::handle_index(d->device.port), d->device);
    const uintptr_t h = own == ZVI_ASU_NO_ENTRY ? 0 : tpt_entry(chip, own);
    if (!h)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvi::tpt_atm::Word0::update(h, zvi::tpt_atm::Word0::idle_format(format));
    return ZV_OK;
}

ZV_status ZV_SysAsuHierGroupFlush(ZV_handle device, ZV_U16 key)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    if (zvi::handle_class(device) != ZVI_HANDLE_DEVICE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_device_record *r = ZVI_DeviceRecordGet(device);
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // These types have records that begin with ZVI_atm_device_head, so the check must come before
    // the record is read as one.
    if (r->type != ZVI_DEV_ATM && r->type != ZVI_DEV_IMA_GROUP && r->type != ZVI_DEV_ATM_UPI)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    auto *d = zvi::device_record<ZVI_atm_device_head>(r);
    ZV_U16 entry = 0;
    // Searches the groups from before the last modify, not the current ones. Before any modify the
    // list is empty and every key is refused.
    if (ZVI_AsuHierTqFind(key, d->hier.prev_count, d->hier.prev_keys, d->hier.prev_tpt, &entry) != 0)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_GROUP);
    /* The modify gave the old group's entry back: while it is still free its
       queues are the old group's to flush. Once a group took it again, that
       take cleared it and it is the taker's: flushing it would hand back
       the taker's CTDs and clear its queues, so nothing of the old group is
       left there. */
    const ZV_U32 chip = zvi::handle_chip(device);
    // A key that survived the modify is in the old list too, but its entry is still in use. The
    // status test therefore skips it, and the call returns ZV_OK without flushing.
    if (ZVI_TptStatus(ZVI_TptGet(chip), entry) == ZVI_TPT_HIER_FREE)
        (void)ZVI_AsuSwTqFlush(chip, d, entry, 0, 0);
    return ZV_OK;
}

void ZVI_AsuDisplay(ZV_U32 level, ZV_U32 chip)
{
    char line[64];
    snprintf(line, sizeof line, "ATM scheduler for Zelvane %u\n", (unsigned)chip);
    ZVI_DumpString(line);
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    // Reported as used once the scheduler exists and has its ATM wheels; a chip without a
    // scheduler shows as unused.
    ZVI_StringDisplay(level + 1, "Status", s && s->atm_wheels ? "Used" : "Unused");
    ZVI_SchedUnitDisplay(level + 1, chip, ZVI_CW_KIND_ATM, "ASU");
}

} // extern "C"
