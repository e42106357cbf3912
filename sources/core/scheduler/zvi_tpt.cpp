/*
 * The transmit PHY table: sizing, reservations, index computation, commit and
 * the entry writers; see zvi_tpt.h for the states and invariants.
 */
#define ZVI_SOURCE "../sources/core/zvi_tpt"
#include "core/zvi_status.h"

#include <string.h>

#include <array>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_device.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

namespace {

using namespace zvi::tpt;

/* Firmware features that shape the layout. */
constexpr ZV_U32 kFeatureLargeL = 34;
constexpr ZV_U32 kFeaturesWithLargeL[] = {52, 72, 33};

/* Keys of the index functions. */
constexpr ZV_U32 kUpiLast = 3;
constexpr ZV_U32 kTdiFirst = 4, kTdiLast = 19;
constexpr ZV_U32 kMlpppPhy = 39, kMfrPhy = 42, kEfmPhy = 43;
constexpr ZV_U32 kImaFirst = 1437, kImaLast = 1692;
constexpr ZV_U32 kGbondFirst = 1693, kGbondLast = 1948;
constexpr ZV_U32 kMlpppFirst = 1949, kMlpppLast = 2204;
constexpr ZV_U32 kMchFirst = 2205, kMchLast = 3228;
constexpr ZV_U32 kZmuxPktFirst = 3565, kZmuxPktLast = 11628;
constexpr ZV_U32 kMultiPhyZmux = 0x80000000u;
constexpr ZV_U32 kIdleShift = 26; /* the device's multi-PHY word: idle-cell format in bits 27-26 */
constexpr ZV_U32 kHierKind = 0;   /* entries cleared by the commit */

/* The layout of the twelve base slots for the firmware's features. */
struct Layout {
    std::array<ZV_U16, ZVI_TPT_SLOTS> base;
};

bool feature(ZV_U32 chip, ZV_U32 f) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, f) != 0; }

Layout layout_of(ZV_U32 chip)
{
    const bool extended = feature(chip, ZVI_TPT_FEATURE_EXTENDED);
    const bool large = feature(chip, ZVI_TPT_FEATURE_LARGE);
    bool large_l = false;
    if (feature(chip, kFeatureLargeL))
        for (ZV_U32 f : kFeaturesWithLargeL)
            large_l = large_l || feature(chip, f);
    const ZV_U32 l = large_l ? 256 : extended ? (large ? 168 : 84) : 32;
    const ZV_U32 a = large ? 336 : 128;
    const ZV_U32 p = large ? 8064 : 2048;
    const ZV_U32 m = (extended ? 288 : 144) + 2 * l;
    Layout out{};
    const ZV_U32 e = extended ? 1 : 0; /* the extended layout doubles the fixed part */
    out.base = {0,
                (ZV_U16)(64u << e),
                (ZV_U16)(128u << e),
                (ZV_U16)(144u << e),
                (ZV_U16)((144u << e) + 1),
                (ZV_U16)((144u << e) + 1),
                (ZV_U16)m,
                (ZV_U16)m,
                (ZV_U16)(m + a),
                (ZV_U16)(144u << e),
                (ZV_U16)(extended ? 413 : 269),
                (ZV_U16)(m + a + p)};
    return out;
}

/* The ATM devices whose keys the ATM scheduling unit keeps. */
bool has_asu_keys(const ZVI_atm_device_head &r)
{
    return r.device.type == ZVI_DEV_ATM || r.device.type == ZVI_DEV_IMA_GROUP || r.device.type == ZVI_DEV_ATM_UPI;
}

ZV_U32 base(const ZVI_tpt &t, ZV_U32 slot) { return t.base[slot]; }
ZV_U32 upi_stride(const ZVI_tpt &t) { return base(t, ZVI_TPT_SLOT_UPI_NEXT) - base(t, ZVI_TPT_SLOT_UPI); }

/* Reserves one index (invariant 1). */
ZV_status reserve(ZVI_tpt *t, ZV_U32 index)
{
    if (!t)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (index >= t->length)
        return ZVI_ERROR(ZV_ERR_MAX_TPTS_EXCEEDED);
    t->status[index] = ZVI_TPT_ALLOCATED;
    return ZV_OK;
}

/* The host address of a committed entry, or 0 outside the table (invariant 3). */
uintptr_t entry_of(const ZVI_tpt *t, ZV_U32 index)
{
    if (!t || !t->table_host || t->highest == ZVI_TPT_NO_INDEX || index > t->highest)
        return 0;
    return t->table_host + uintptr_t{index} * ZVI_TPT_ENTRY_SIZE;
}

/* Writes words [first, last] of an entry from an image. */
void store(uintptr_t entry, const std::array<ZV_U32, ZVI_TPT_ENTRY_WORDS> &image, ZV_U32 first, ZV_U32 last)
{
    for (ZV_U32 w = first; w <= last; w++)
        Word::store(entry, w, image[w]);
}

/* The ATM module's hierarchical-shaping entries on the chip. */
ZV_U32 hier_entries(ZV_U32 chip)
{
    ZV_U32 n = 0;
    (void)zvi::for_each_module<&ZVI_commit_ops::atm_hier_tpt_entries>([&](auto fn) {
        n += fn(chip);
        return true;
    });
    return n;
}

/* Marks the first n free entries hierarchical (status 2) and takes the staging entry.
   Entry 0 is never one of them: a rate-table word is the shaping entry's byte
   offset, and 0 there means the device's own entry, so a group or a shared
   entry at index 0 would be read as the device's own and lose its shaping. */
ZV_status reserve_hier(ZV_U32 chip, ZVI_tpt &t, ZV_U32 n)
{
    for (ZV_U32 i = 1; i < t.length && n > 0; i++)
        if (t.status[i] == ZVI_TPT_FREE) {
            t.status[i] = ZVI_TPT_HIER_FREE;
            n--;
        }
    if (n > 0)
        return ZVI_ERROR(ZV_ERR_MAX_TPTS_EXCEEDED);
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_TPT_VBUS, ZVI_TPT_ENTRY_SIZE, ZVI_TPT_ENTRY_SIZE);
    if (!host)
        return ZVI_ERROR(ZV_ERR_TPT_ALLOCATION);
    t.staging_host = host;
    t.staging = ZVI_get_zelbus_from_host(chip, ZVI_TPT_VBUS, host);
    return ZV_OK;
}

} // namespace

extern "C" {

ZVI_tpt *ZVI_TptGet(ZV_U32 chip) { return zvi::find<zvi::slot::Tpt>(chip); }

ZV_status ZVI_TptInitialize(ZV_U32 chip)
{
    const Layout l = layout_of(chip);
    const ZV_U32 length = l.base[ZVI_TPT_SLOT_END] + ZVI_TPT_HIER_ENTRIES;
    /* One allocation: the record, its base table, its status array. */
    const size_t size = sizeof(ZVI_tpt) + sizeof l.base + length;
    auto *t = static_cast<ZVI_tpt *>(ZVI_SysRecordInstall(chip, ZVI_RES_TPT, size));
    if (!t)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    t->base = reinterpret_cast<ZV_U16 *>(t + 1);
    t->status = reinterpret_cast<ZV_U8 *>(t->base + ZVI_TPT_SLOTS);
    memcpy(t->base, l.base.data(), sizeof l.base);
    t->length = (ZV_U16)length;
    t->highest = ZVI_TPT_NO_INDEX;
    return ZV_OK;
}

ZV_status ZVI_TptModeCheck(ZV_U32 chip, ZV_U8 *extended)
{
    *extended = feature(chip, ZVI_TPT_FEATURE_EXTENDED) ? 1 : 0;
    return ZV_OK;
}

ZV_U32 ZVI_ImaUpiPhyOffset(ZV_U32 chip) { return feature(chip, ZVI_TPT_FEATURE_LARGE) ? 336 : 128; }

/* ---- reservations -------------------------------------------------------------------- */

ZV_status ZVI_TptAllocateUpi(ZVI_tpt *table, ZV_U32 port, ZV_U32 phy)
{
    if (table && (port > kUpiLast || phy >= upi_stride(*table)))
        return ZVI_ERROR(ZV_ERR_PHY); /* would take another port's PHY */
    return table ? reserve(table, phy + port * upi_stride(*table)) : reserve(nullptr, 0);
}

ZV_status ZVI_TptAllocateTdi(ZVI_tpt *table, ZV_U32 family, ZV_U32 n)
{
    return table ? reserve(table, base(*table, ZVI_TPT_SLOT_TDI) + 2 * n + (family == 1 ? 1 : 0))
                 : reserve(nullptr, 0);
}

ZV_status ZVI_TptAllocateIma(ZVI_tpt *table, ZV_U32 group)
{
    return table ? reserve(table, base(*table, ZVI_TPT_SLOT_IMA) + 2 * group) : reserve(nullptr, 0);
}

ZV_status ZVI_TptAllocateGbond(ZVI_tpt *table, ZV_U32 group)
{
    return table ? reserve(table, base(*table, ZVI_TPT_SLOT_GBOND) + group) : reserve(nullptr, 0);
}

ZV_status ZVI_TptAllocateMlppp(ZVI_tpt *table, ZV_U32 bundle)
{
    return table ? reserve(table, base(*table, ZVI_TPT_SLOT_MLPPP) + 2 * bundle) : reserve(nullptr, 0);
}

ZV_status ZVI_TptAllocateMfr(ZVI_tpt *table, ZV_U32 bundle)
{
    return table ? reserve(table, base(*table, ZVI_TPT_SLOT_MFR) + 2 * bundle) : reserve(nullptr, 0);
}

ZV_status ZVI_TptAllocateMch(ZVI_tpt *table, ZV_U32 offset, ZV_U32 n)
{
    return table ? reserve(table, base(*table, ZVI_TPT_SLOT_MCH) + offset + n) : reserve(nullptr, 0);
}

ZV_status ZVI_TptAllocateEntry(ZV_U32 chip, ZV_U32 slot, ZV_U8 stride, ZV_U32 n)
{
    ZVI_tpt *t = ZVI_TptGet(chip);
    if (!t || slot >= ZVI_TPT_SLOTS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return reserve(t, base(*t, slot) + n * stride);
}

ZV_status ZVI_TptAllocateZmux(ZVI_tpt *table, ZV_U32 atm, ZV_U32 pkt)
{
    if (!table)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (atm == 0 && pkt == 0)
        return ZV_OK;
    /* ATM only: its range; packet only: its range; both: everything between. */
    const ZV_U32 first = atm ? base(*table, ZVI_TPT_SLOT_ZMUX_ATM) : base(*table, ZVI_TPT_SLOT_ZMUX_PKT);
    const ZV_U32 end = pkt ? base(*table, ZVI_TPT_SLOT_ZMUX_PKT) + pkt : base(*table, ZVI_TPT_SLOT_ZMUX_ATM) + atm;
    if (end > table->length)
        return ZVI_ERROR(ZV_ERR_MAX_TPTS_EXCEEDED);
    memset(table->status + first, ZVI_TPT_ALLOCATED, end - first);
    return ZV_OK;
}

ZV_U8 ZVI_TptStatus(const ZVI_tpt *table, ZV_U32 index)
{
    return table && index < table->length ? table->status[index] : ZV_U8{ZVI_TPT_FREE};
}

ZV_U8 ZVI_TptStatusTdi(ZV_U32 chip, ZV_U32 family, ZV_U32 n)
{
    const ZVI_tpt *t = ZVI_TptGet(chip);
    return t ? ZVI_TptStatus(t, base(*t, ZVI_TPT_SLOT_TDI) + 2 * n + (family == 1 ? 1 : 0)) : ZV_U8{ZVI_TPT_FREE};
}

ZV_status ZVI_TptRegister(ZVI_tpt *table, ZV_U32 index, ZV_U8 value)
{
    if (ZV_status s = reserve(table, index); ZV_ERROR_P(s))
        return s;
    table->status[index] = value;
    return ZV_OK;
}

ZV_U16 ZVI_TptAllocateHier(ZVI_tpt *table)
{
    if (!table)
        return ZVI_TPT_NO_INDEX;
    const void *found = memchr(table->status, ZVI_TPT_HIER_FREE, table->length);
    if (!found)
        return ZVI_TPT_NO_INDEX;
    const ZV_U32 i = (ZV_U32)(static_cast<const ZV_U8 *>(found) - table->status);
    table->status[i] = ZVI_TPT_HIER_USED;
    return (ZV_U16)i;
}

void ZVI_TptFreeHier(ZVI_tpt *table, ZV_U32 index)
{
    if (table && index < table->length && table->status[index] == ZVI_TPT_HIER_USED)
        table->status[index] = ZVI_TPT_HIER_FREE;
}

/* ---- index computation --------------------------------------------------------------------- */

ZV_U32 ZVI_TptIndexPkt(ZV_U32, const ZVI_tpt *table, ZV_U32 key, ZV_U32 phy, ZV_U32 zmux_phy)
{
    if (!table)
        return ZVI_TPT_NO_INDEX;
    const ZVI_tpt &t = *table;
    if (key <= kUpiLast)
        return phy < upi_stride(t) ? key * upi_stride(t) + phy : ZVI_TPT_NO_INDEX;
    if (key >= kTdiFirst && key <= kTdiLast)
        return base(t, ZVI_TPT_SLOT_TDI) + 2 * (key - kTdiFirst) + 1;
    if (key == kMlpppPhy)
        return base(t, ZVI_TPT_SLOT_MLPPP) + 2 * phy;
    if (key == kMfrPhy)
        return base(t, ZVI_TPT_SLOT_MFR) + 2 * phy;
    if (key == kEfmPhy)
        return base(t, ZVI_TPT_SLOT_EFM) + phy;
    if (key >= kGbondFirst && key <= kGbondLast)
        return base(t, ZVI_TPT_SLOT_GBOND) + key - kGbondFirst;
    if (key >= kMlpppFirst && key <= kMlpppLast)
        return base(t, ZVI_TPT_SLOT_MLPPP) + 2 * (key - kMlpppFirst);
    if (key >= kMchFirst && key <= kMchLast)
        return base(t, ZVI_TPT_SLOT_MCH) + phy;
    if (key >= kZmuxPktFirst && key <= kZmuxPktLast)
        return base(t, ZVI_TPT_SLOT_ZMUX_PKT) + zmux_phy;
    return ZVI_TPT_NO_INDEX;
}

ZV_U32 ZVI_TptIndexAtm(ZV_U32, const ZVI_tpt *table, ZV_U32 key, ZV_U32 phy, ZV_U32 multi_phy, ZV_U32 zmux_phy)
{
    if (!table)
        return ZVI_TPT_NO_INDEX;
    const ZVI_tpt &t = *table;
    if (key <= kUpiLast) {
        if (multi_phy & kMultiPhyZmux)
            return base(t, ZVI_TPT_SLOT_ZMUX_ATM) + zmux_phy;
        return phy < upi_stride(t) ? base(t, ZVI_TPT_SLOT_UPI) + phy + key * upi_stride(t) : ZVI_TPT_NO_INDEX;
    }
    if (key >= kTdiFirst && key <= kTdiLast)
        return base(t, ZVI_TPT_SLOT_TDI) + 2 * (key - kTdiFirst);
    if (key >= kImaFirst && key <= kImaLast)
        return base(t, ZVI_TPT_SLOT_IMA) + 2 * (key - kImaFirst);
    if (key >= kGbondFirst && key <= kGbondLast)
        return base(t, ZVI_TPT_SLOT_GBOND) + key - kGbondFirst;
    return ZVI_TPT_NO_INDEX;
}

/* ---- commit and entries ---------------------------------------------------------------------- */

ZV_status ZVI_TptCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_tpt *t = c ? c.find<zvi::slot::Tpt>() : nullptr;
    if (!t)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (const ZV_U32 n = hier_entries(chip); n > 0)
        if (ZV_status s = reserve_hier(chip, *t, n); ZV_ERROR_P(s))
            return s;

    ZV_U32 highest = t->length;
    while (highest > 0 && t->status[highest - 1] == ZVI_TPT_FREE)
        highest--;
    ZVI_ta_record *ta = c.find<zvi::slot::Ta>();
    if (highest == 0) {
        t->highest = ZVI_TPT_NO_INDEX;
        t->table = 0;
        t->table_host = 0;
        return ZVI_TaResBSet(ta, ZVI_TPT_TA_BASE, 0);
    }
    t->highest = (ZV_U16)(highest - 1);
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_TPT_VBUS, highest * ZVI_TPT_ENTRY_SIZE, ZVI_TPT_ENTRY_SIZE);
    if (!host)
        return ZVI_ERROR(ZV_ERR_TPT_ALLOCATION);
    t->table_host = host;
    t->table = ZVI_get_zelbus_from_host(chip, ZVI_TPT_VBUS, host);
    if (ZV_status s = ZVI_TaResBSet(ta, ZVI_TPT_TA_BASE, t->table); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 i = 0; i < highest; i++)
        if (t->status[i] == ZVI_TPT_ALLOCATED)
            if (ZV_status s = ZVI_TptClear(t, chip, i, kHierKind, 0, 0); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

ZV_status ZVI_TptClear(ZVI_tpt *table, ZV_U32 chip, ZV_U32 index, ZV_U32 kind, ZV_U32 value, ZV_U64 rate)
{
    const uintptr_t entry = entry_of(table, index);
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    std::array<ZV_U32, ZVI_TPT_ENTRY_WORDS> image{};
    Word0::kind.set(image, kind);
    /* Words 0-8 go first: after a flush they name descriptors already given
       back, so even a refused rate must not leave them to the firmware. */
    store(entry, image, 0, 8);
    ZV_U32 shaping = 0;
    if (rate != 0)
        if (ZV_status s = ZVI_PsuHierShapingConfig(chip, rate, &shaping); ZV_ERROR_P(s))
            return s;
    if (rate == 0)
        image[Value::offset / 4] = value;
    else
        image[Shaping::offset / 4] = shaping;
    store(entry, image, 0, ZVI_TPT_ENTRY_WORDS - 1);
    return ZV_OK;
}

ZV_status ZVI_TptResetMfr(ZV_U32 chip, ZV_U32 bundle)
{
    ZVI_tpt *t = ZVI_TptGet(chip);
    return t ? ZVI_TptClear(t, chip, base(*t, ZVI_TPT_SLOT_MFR) + 2 * bundle, 0, 0, 0) : ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_TptResetMch(ZV_U32 chip, ZV_U32 n)
{
    ZVI_tpt *t = ZVI_TptGet(chip);
    return t ? ZVI_TptClear(t, chip, base(*t, ZVI_TPT_SLOT_MCH) + n, 0, 0, 0) : ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_TptInitEnhancedQosMode(ZV_U32 chip, ZV_U32 index, ZV_U32 first, ZV_U32 fifth, ZV_U32 sixth,
                                     ZV_U8 priority)
{
    const uintptr_t entry = entry_of(ZVI_TptGet(chip), index);
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    std::array<ZV_U32, ZVI_TPT_ENTRY_WORDS> image{};
    image[0] = Word0::pack(Word0::enhanced(1), Word0::priority(priority != 0 || fifth != 0 ? 1 : 0));
    image[RateStart::offset / 4] = first;
    image[Fifth::offset / 4] = fifth;
    image[Sixth::offset / 4] = sixth;
    Priority::priority.set(image, priority);
    store(entry, image, 0, 7); /* word 8 is the firmware's */
    store(entry, image, 9, ZVI_TPT_ENTRY_WORDS - 1);
    return ZV_OK;
}

void ZVI_RtptWrite(const ZVI_atm_device_head *record, uintptr_t entry)
{
    const ZV_U32 start = record->rate_table;
    const ZV_U32 last = start + 4u * record->rate_table_length - 4u;
    Word0::store(entry, Word0::pack(Word0::rate_table(1), Word0::idle((record->device.multi_phy >> kIdleShift) & 3u)) |
                            Word0::kind.put(0, record->tpt_kind & 7u));
    RateStart::store(entry, start);
    RateCurrent::store(entry, start);
    RateLast::store(entry, last);
}

ZV_status ZVI_RtptInit(ZV_U32 chip, ZV_U32 index, ZVI_atm_device_head *record)
{
    const uintptr_t entry = entry_of(ZVI_TptGet(chip), index);
    if (!entry || !record || record->rate_table_length == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_TPT_RATE_TABLE_VBUS, 4u * record->rate_table_length, 4);
    if (!host)
        return ZVI_ERROR(ZV_ERR_TPT_ALLOCATION);
    record->rate_table_host = host;
    record->rate_table = ZVI_get_zelbus_from_host(chip, ZVI_TPT_RATE_TABLE_VBUS, host);
    /* The device owns the table from now on: the next table modify and the
       resource free give it back. */
    record->hier.rate_table_flag = 1;
    if (has_asu_keys(*record))
        (void)ZVI_AsuHierRateTableInit(chip, record);
    ZVI_RtptWrite(record, entry);
    return ZV_OK;
}

ZV_status ZVI_RtptStage(ZV_U32 chip, const ZVI_atm_device_head *record, ZV_U32 *staging)
{
    const ZVI_tpt *t = ZVI_TptGet(chip);
    if (!t || !t->staging_host || !record || record->rate_table_length == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_RtptWrite(record, t->staging_host);
    *staging = t->staging;
    return ZV_OK;
}

uintptr_t ZVI_TptEntryHost(ZV_U32 chip, ZV_U32 index) { return entry_of(ZVI_TptGet(chip), index); }

ZV_status ZVI_TptBundleAssign(ZV_U32 chip, ZV_U32 bundle, ZV_U32 index, ZV_U32 hier, ZV_U32 count,
                              const ZV_U16 *groups, const ZV_U16 *indexes, ZV_U16 group)
{
    if (hier == 1) {
        ZV_U32 k = 0;
        while (k < count && groups && indexes && groups[k] != group)
            k++;
        if (!groups || !indexes || k == count)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_GROUP);
        index = indexes[k];
    }
    if (index == ZVI_TPT_NO_INDEX)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* no entry to name in the command */
    return ZVI_HostCommand(chip, ZVI_TPT_BUNDLE_ASSIGN_CMD | index, bundle);
}

} // extern "C"
