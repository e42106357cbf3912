/*
 * Priority maps (DSCP and VLAN), drop-threshold scaling and the layer-2
 * header length. Invariants and the map life cycle: the header.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_priority_map"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_priority_map.h"

#include "core/features/zvi_dps.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_names.h"
#include "zvl_access.h"

#include <span>

namespace zvi::iw::dscpmt {
/* A type-1 DSCP-map word (64 per map, word d for DSCP value d). */
struct Word : zvl::Reg<Word, 0, zvl::RW, ZV_IW_DSCP_MAP_ENTRIES> {
    static constexpr Field value{0, 8};
    static constexpr Field remark_13{13, 1};     /* mode bit 2 */
    static constexpr Field remark_14{14, 1};     /* mode bit 3 */
    static constexpr Field remark_15{15, 1};     /* mode bit 0 */
    static constexpr Field pass{17, 1};          /* mode 2 */
    static constexpr Field vlan_priority{18, 3};
    static constexpr Field second_value{21, 11};
};
static_assert(Word::pack(Word::pass(1), Word::second_value(1), Word::vlan_priority(3), Word::value(5)) ==
              (0x20000u | 1u << 21 | 3u << 18 | 5u));

/* A type-3 DSCP-map word: each value present sets its flag. */
struct Word3 : zvl::Reg<Word3, 0, zvl::RW, ZV_IW_DSCP_MAP_ENTRIES> {
    static constexpr Field second{0, 8};
    static constexpr Field third_flag{11, 1};
    static constexpr Field first_flag{12, 1};
    static constexpr Field pass{13, 1};          /* mode 2: nothing else */
    static constexpr Field second_flag{15, 1};
    static constexpr Field first{8, 8};
    static constexpr Field third{16, 8};
};
static_assert(Word3::pack(Word3::third(0x12), Word3::third_flag(1)) == 0x120800u);
} // namespace zvi::iw::dscpmt

namespace zvi::iw::vpmt {
/* A VLAN-priority-map entry: two 16-bit words (16 per map). */
struct Entry : zvl::Reg<Entry, 0, zvl::RW, 16> {
    static constexpr Field low{0, 16};   /* the u16 at byte 2 */
    static constexpr Field high{16, 16}; /* the u16 at byte 0 */
};
static_assert(Entry::pack(Entry::high(4), Entry::low(0)) == ZVI_VPMT_FREE_ENTRY);
} // namespace zvi::iw::vpmt

namespace zvi::iw::prefix_remark {
/* Where the prefix-remark word and its enable land in the FIWT image. */
struct Mode : zvl::Reg<Mode, zvi::fiwt::Mode::offset> {
    static constexpr Field enable{10, 1}; /* types 0 and 24 */
};
struct Word15 : zvl::Reg<Word15, zvi::fiwt::Word15::offset> {
    static constexpr Field enable_bridging{22, 1}; /* bit 6 of byte 61: types 1 and 2 */
};
} // namespace zvi::iw::prefix_remark

namespace {

namespace pr = zvi::iw::prefix_remark;
constexpr ZV_U32 kFeaturePrefixRemark = 163;

/* An offset as the firmware reads it: half the offset, its odd bit on top. */
constexpr ZV_U32 remark_byte(ZV_U32 o) { return ((o >> 1) | ((o & 1) << 7)) & 0xFF; }
static_assert(remark_byte(1) == 0x80 && remark_byte(4) == 0x02 && remark_byte(252) == 126);

namespace dm = zvi::iw::dscpmt;
namespace vp = zvi::iw::vpmt;

constexpr ZV_U32 kMapClass = ZVI_HANDLE_PRIORITY_MAP;
constexpr ZV_U32 kPrioNone = 0xFFFFFFFFu;
constexpr ZV_U32 kPassMode = 2;
constexpr ZV_U32 kVlanPriorities = 8;
constexpr ZV_U32 kFbpMaxScaled = 0x7FFFF; /* pools this large count thresholds in units of 8 buffers */
constexpr ZV_U32 kPrioFbpShift = 3;
constexpr ZV_U32 kFeatureLongPrefix = 167;
constexpr ZV_U32 kModeLongPrefix = 0x800; /* FIWT mode bit 11 */

bool dscp_type(ZV_U32 type) { return type == ZV_IW_PRIORITY_MAP_DSCP || type == ZV_IW_PRIORITY_MAP_DSCP_B; }
bool vlan_type(ZV_U32 type) { return type == ZV_IW_PRIORITY_MAP_VLAN || type == ZV_IW_PRIORITY_MAP_VLAN_B; }

ZV_U32 dscp_word(const ZV_iw_dscp_map_entry &e)
{
    ZV_U32 w = e.mode == kPassMode
                   ? dm::Word::pack(dm::Word::pass(1))
                   : dm::Word::pack(dm::Word::remark_15(e.mode & 1), dm::Word::remark_13((e.mode >> 2) & 1),
                                    dm::Word::remark_14((e.mode >> 3) & 1));
    return dm::Word::put(w, dm::Word::vlan_priority(e.vlan_priority), dm::Word::second_value(e.second_value),
                         dm::Word::value(e.value));
}

ZV_U32 dscp_word_3(const ZV_iw_dscp_map_entry_b &e)
{
    if (e.mode == kPassMode)
        return dm::Word3::pack(dm::Word3::pass(1));
    ZV_U32 w = 0;
    if (e.first_value != ZV_IW_DSCP_MAP_NONE)
        w |= dm::Word3::pack(dm::Word3::first(e.first_value), dm::Word3::first_flag(1));
    if (e.second_value != ZV_IW_DSCP_MAP_NONE)
        w |= dm::Word3::pack(dm::Word3::second(e.second_value), dm::Word3::second_flag(1));
    if (e.third_value != ZV_IW_DSCP_MAP_NONE)
        w |= dm::Word3::pack(dm::Word3::third(e.third_value), dm::Word3::third_flag(1));
    return w;
}

ZV_U32 vpmt_entry(const ZV_priority_vpmt_entry &r)
{
    if (r.mode == kPassMode)
        return vp::Entry::pack(vp::Entry::high(2), vp::Entry::low(0));
    return vp::Entry::pack(vp::Entry::high(ZV_U32(r.second_value) << 5 | 4), vp::Entry::low(r.new_value | 0x8000u));
}

/* One of the chip's two map tables: its free list, its chip table and the
   size of a map in it. */
struct PrioTable {
    ZV_U32 *head;
    ZV_U32 *tail;
    ZVI_iw_map_entry *entries;
    ZV_U32 count;   /* map indices 1 .. count - 1 */
    uintptr_t base; /* host address of map 0 */
    ZV_U32 map_bytes;
    ZV_U32 empty;   /* ZV_ERR_NO_FREE_* */

    uintptr_t map(ZV_U32 index) const { return base + uintptr_t{index} * map_bytes; }
    /* The index's entry when it is a map in use, else NULL. */
    ZVI_iw_map_entry *in_use(ZV_U32 index) const
    {
        if (!entries || index == 0 || index >= count || entries[index].word0 != ZVI_IW_MAP_IN_USE)
            return nullptr;
        return &entries[index];
    }
    ZV_status take(ZV_U32 *index) const
    {
        if (!entries || *head == kPrioNone)
            return ZVI_ERROR(empty);
        const ZV_U32 i = *head;
        *head = entries[i].next;
        if (*head == kPrioNone)
            *tail = kPrioNone;
        entries[i].next = kPrioNone;
        entries[i].word0 = ZVI_IW_MAP_IN_USE;
        *index = i;
        return ZV_OK;
    }
    /* Undoes take(): the index goes back where it was, at the head. */
    void untake(ZV_U32 index) const
    {
        entries[index].word0 = 0;
        entries[index].next = *head;
        if (*head == kPrioNone)
            *tail = index;
        *head = index;
    }
    /* A deleted map goes to the tail: reused after every map free before. */
    void give(ZV_U32 index) const
    {
        entries[index].word0 = 0;
        entries[index].next = kPrioNone;
        if (*tail == kPrioNone)
            *head = index;
        else
            entries[*tail].next = index;
        *tail = index;
    }
};

PrioTable dscp_table(ZVI_iw_global_record &g)
{
    return {&g.dscp_block.head,
            &g.dscp_block.tail,
            g.dscp_block.entries,
            g.iw_max.dscp_maps,
            g.iw_bases[ZVI_IW_BASE_DSCP_MAPPING + 1],
            ZVI_DSCPMT_MAP_BYTES,
            ZV_ERR_NO_FREE_DSCPMT};
}

PrioTable vlan_table(ZVI_iw_global_record &g)
{
    return {&g.vpmt_block.head,
            &g.vpmt_block.tail,
            g.vpmt_block.entries,
            g.iw_max.vlan_priority_maps,
            g.iw_bases[ZVI_IW_BASE_VLAN_MAPPING + 1],
            ZVI_VPMT_MAP_BYTES,
            ZV_ERR_NO_FREE_VPMT};
}

/* Writes a map of either table from the caller's entries. */
ZV_status write_map(uintptr_t map, ZV_U32 type, ZV_U32 command, const void *entries)
{
    if (dscp_type(type))
        return ZVI_IwDscpPriorityMapModify(map, type, command, entries);
    const auto *first = static_cast<const ZV_priority_vpmt_entry *>(entries);
    /* Type 4 carries the priority-and-DEI half after the first 8 records. */
    const ZV_priority_vpmt_entry *second = type == ZV_IW_PRIORITY_MAP_VLAN_B ? first + ZV_IW_VPMT_RECORDS : first;
    return ZVI_IwVlanPriorityMapModify(map, command, first, second);
}

/* The table and entry of a map handle decoded at the API edge.
   @return ZV_INVALID_PRIORITY_MAP_TYPE for a subtype that is no map type,
           ZV_ERR_HANDLE for an index outside the table or a free map */
ZV_status find_map(ZVI_iw_global_record &g, const zvi::Handle &h, PrioTable *table)
{
    if (!dscp_type(h.subtype) && !vlan_type(h.subtype))
        return ZVI_ERROR(ZV_INVALID_PRIORITY_MAP_TYPE);
    *table = dscp_type(h.subtype) ? dscp_table(g) : vlan_table(g);
    if (!table->in_use(h.index))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_IwDscpPriorityMapModify(uintptr_t table, ZV_U32 type, ZV_U32 command, const void *entries)
{
    (void)command;
    if (type == ZV_IW_PRIORITY_MAP_DSCP) {
        const auto *e = static_cast<const ZV_iw_dscp_map_entry *>(entries);
        for (ZV_U32 d = 0; d < ZV_IW_DSCP_MAP_ENTRIES; d++) {
            if (e[d].vlan_priority >= kVlanPriorities)
                return ZVI_ERROR(ZV_INVALID_IW_DSCPMT_VLAN_PRIORITY_VALUE);
            dm::Word::store(table, d, dscp_word(e[d]));
        }
        return ZV_OK;
    }
    if (type == ZV_IW_PRIORITY_MAP_DSCP_B) {
        const auto *e = static_cast<const ZV_iw_dscp_map_entry_b *>(entries);
        for (ZV_U32 d = 0; d < ZV_IW_DSCP_MAP_ENTRIES; d++)
            dm::Word3::store(table, d, dscp_word_3(e[d]));
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_INVALID_PRIORITY_MAP_TYPE);
}

ZV_status ZVI_IwVlanPriorityMapModify(uintptr_t table, ZV_U32 mode, const ZV_priority_vpmt_entry *first,
                                      const ZV_priority_vpmt_entry *second)
{
    (void)mode;
    for (ZV_U32 k = 0; k < ZV_IW_VPMT_RECORDS; k++) {
        vp::Entry::store(table, k, vpmt_entry(first[k]));
        vp::Entry::store(table, k + ZV_IW_VPMT_RECORDS, vpmt_entry(second[k]));
    }
    return ZV_OK;
}

ZV_U32 ZVI_IwPriorityMapLive(ZV_handle map)
{
    const ZV_U32 chip = zvi::handle_chip(map), type = zvi::handle_subtype(map);
    if (zvi::handle_class(map) != kMapClass || (!dscp_type(type) && !vlan_type(type)))
        return 0;
    ZVI_iw_global_record *g = chip < ZVI_RegistryGlobalLockNZelvanes() ? zvi::find<zvi::slot::IwGlobal>(chip) : nullptr;
    if (!g)
        return 0;
    const PrioTable t = dscp_type(type) ? dscp_table(*g) : vlan_table(*g);
    return t.in_use(zvi::handle_index(map)) ? 1u : 0u;
}

ZV_handle ZV_IwPriorityMapCreate(ZV_U32 chip, ZV_U32 type, void *entries)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    const auto g = zvi::get<zvi::slot::IwGlobal>(ZVI_SITE, chip);
    if (!g)
        return g.status();
    if (!dscp_type(type) && !vlan_type(type))
        return ZVI_ERROR(ZV_INVALID_PRIORITY_MAP_TYPE);
    if (entries == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const PrioTable t = dscp_type(type) ? dscp_table(*g) : vlan_table(*g);
    ZV_U32 index = 0;
    if (ZV_status s = t.take(&index); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = write_map(t.map(index), type, ZV_U32(-1), entries); ZV_ERROR_P(s)) {
        t.untake(index);
        return s;
    }
    return zvi::handle_make(kMapClass, type, chip, index);
}

} // extern "C"

namespace {

/* Modify and delete: the created map `map` names, under the registry lock,
   handed to `work` with its table and decoded handle. Errors are raised at
   the public call's site. */
template <typename Work> ZV_status with_map(const zvi::Site &site, ZV_handle map, Work &&work)
{
    const auto h = zvi::decode(site, map, zvi::class_set(kMapClass), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const auto g = zvi::get<zvi::slot::IwGlobal>(site, h->chip);
    if (!g)
        return g.status();
    PrioTable t{};
    if (ZV_status s = find_map(*g, *h, &t); ZV_ERROR_P(s))
        return s;
    return work(t, *h);
}

} // namespace

extern "C" {

ZV_status ZV_IwPriorityMapModify(ZV_handle map, ZV_U32 command, void *entries)
{
    const zvi::Site site = ZVI_SITE;
    return with_map(site, map, [&](PrioTable &t, const zvi::Handle &h) {
        if (entries == nullptr)
            return zvi::raise(site, ZV_ERR_CONFIG);
        return write_map(t.map(h.index), h.subtype, command, entries);
    });
}

ZV_status ZV_IwPriorityMapDelete(ZV_handle map)
{
    const zvi::Site site = ZVI_SITE;
    return with_map(site, map, [&](PrioTable &t, const zvi::Handle &h) {
        /* An aggregation that maps through it (an IPv6 routing or a WiMAX
           transport aggregation) names it by index: the next map of the
           table would take it, and the aggregation's traffic its values. */
        if (ZV_status s = zvi::iw::names::unnamed(site, h.chip, zvi::names::of_handle(map), ZV_ERR_IW_FLOW_AGG_NOT_EMPTY);
            ZV_ERROR_P(s))
            return s;
        const uintptr_t m = t.map(h.index);
        if (dscp_type(h.subtype))
            for (ZV_U32 d = 0; d < ZV_IW_DSCP_MAP_ENTRIES; d++)
                dm::Word::store(m, d, 0);
        else
            for (ZV_U32 k = 0; k < 2 * ZV_IW_VPMT_RECORDS; k++)
                vp::Entry::store(m, k, ZVI_VPMT_FREE_ENTRY);
        t.give(h.index);
        return ZV_status{ZV_OK};
    });
}

ZV_status ZVI_IwFbpDropThreshConfig(ZV_U32 *value)
{
    const ZV_U32 max = ZVI_HwIwFbpMaxBuffers();
    if (*value > max)
        return ZVI_ERROR(ZV_ERR_IW_FBP_DROP_THRESHOLD_SIZE_TOO_BIG);
    if (max == kFbpMaxScaled)
        *value >>= kPrioFbpShift;
    return ZV_OK;
}

void ZVI_IwFBPDropThreshGet(ZV_U32 *out, ZV_U16 field)
{
    *out = ZVI_HwIwFbpMaxBuffers() == kFbpMaxScaled ? ZV_U32{field} << kPrioFbpShift : field;
}

void ZVI_IwFBPDropThreshSet(ZV_U16 *field, ZV_U32 value) { *field = static_cast<ZV_U16>(value); }

ZV_U32 ZVI_IwFlowAggL2HeaderLengthGet(ZV_U32 chip, ZV_U32 prefix_mode, ZV_U32 ipv6_routing, ZV_U32 mode,
                                      ZV_U32 prefix_word)
{
    if (prefix_mode) {
        if ((mode & kModeLongPrefix) && ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureLongPrefix))
            return prefix_word >> 24;
        return prefix_word & 0xFF;
    }
    return ipv6_routing ? (prefix_word & 0xFF) : 0;
}

ZV_status ZVI_IwSetPrefixRemarking(ZV_U32 chip, ZV_U32 type, ZVI_fiwt_image *fiwt, ZV_U32 count, ZV_U32 vlan_remark,
                                   ZV_U32 dscp_remark, const ZV_U8 *offsets)
{
    namespace f = zvi::fiwt;
    const std::span<ZV_U32> w(fiwt->w);
    const bool routing = type == 0 || type == 24, bridging = type == 1 || type == 2;
    if (count == 0) {
        if (bridging)
            pr::Word15::enable_bridging.set(w, 0);
        else if (routing)
            pr::Mode::enable.set(w, 0);
    } else {
        if (routing)
            pr::Mode::enable.set(w, 1);
        else if (bridging)
            pr::Word15::enable_bridging.set(w, 1);
        else
            return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeaturePrefixRemark))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        if (count > ZVI_PREFIX_REMARK_OFFSETS)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_LIMIT_EXCEEDED);
    }
    ZV_U32 word = 0xFFFFFFFFu;
    for (ZV_U32 i = 0; i < count; i++) {
        const ZV_U32 o = offsets[i];
        if (o == ZVI_PREFIX_REMARK_NONE)
            continue;
        if (o > ZVI_PREFIX_REMARK_MAX_OFFSET)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_OFFSET_EXCEEDS_PREFIX_SIZE);
        if (i == 2 && vlan_remark == 1)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_VLAN_PT_REMARK_AND_PREFIX_MASK_2);
        if (i == 3 && dscp_remark == 1)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_DSCP_AND_PREFIX_MASK_3);
        const ZV_U32 shift = 24 - 8 * i;
        word = (word & ~(0xFFu << shift)) | remark_byte(o) << shift;
    }
    if (type == 0) {
        w[f::Word15::offset / 4] = word;
    } else if (type == 24) {
        f::Word1::lo.set(w, word >> 16);
        f::Word3::type_specific.set(w, word & 0xFFFF);
    } else if (bridging) {
        w[f::Word14::offset / 4] = word;
    }
    return ZV_OK;
}

} // extern "C"
