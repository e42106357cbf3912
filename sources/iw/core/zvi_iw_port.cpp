/*
 * Interworking ports: the chip's list of port entries, the routing and NAT
 * ports, the port statistics, the filter masks and the port-group filter of
 * bridge ports (see zvi_iw_port.h and zdrv_iw_port.h).
 *
 * Invariants (beyond the header's):
 *  1. Every public call bounds the port index (1 .. count - 1) before it
 *     reads the entry: a handle the driver never made reaches no memory.
 *  2. A refused create gives back, in reverse order, what it took: the
 *     system's record, the tag's earlier mapping, the index.
 *  3. A tag's map entry is taken off only by the port it names: a port whose
 *     tag another port has taken over leaves the other's mapping alone.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_port"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_port.h"

#include <stdlib.h>
#include <stddef.h>
#include <string.h>

#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bport.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_chip_list.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_port_group_filter.h"
#include "iw/core/zvi_iw_stat.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_nat.h"
#include "zvl_access.h"

namespace zvi::iw::port {
/* A port's entry in the IW port counter table (32 bytes, chip memory). */
struct RxValid : zvl::Reg<RxValid, 0, zvl::RO> {};          /* bridge and routing ports */
// The entry is big-endian, so the 16-bit counter at bytes 4-5 is the upper half of the 32-bit word
// read at offset 4.
struct Counter16At4 : zvl::Reg<Counter16At4, 4, zvl::RO> {  /* routing ports: u16 at 4 */
    static constexpr Field value{16, 16};
};
// Two 16-bit fields share this word, so the group tag is written with a field update; a plain
// store of the word would also overwrite the address-limit bit.
struct GroupWord : zvl::Reg<GroupWord, 28> {
    static constexpr Field mac_limit{31, 1}; /* u16 at 28, bit 15: the port holds its limit of addresses */
    static constexpr Field group{0, 16};     /* u16 at 30: the encoded port-group tag */
};
// Bit 31 gives 0x80000000 and the group sits unshifted in bits 15-0, so group 0x0600 makes
// 0x80000600.
static_assert(GroupWord::pack(GroupWord::mac_limit(1), GroupWord::group(0x0600)) == 0x80000600u);

/* A port's entry in the port flow mapping table (16 bytes). */
struct FilterMask1 : zvl::Reg<FilterMask1, 0> {};
struct FilterMask2 : zvl::Reg<FilterMask2, 4> {};
struct Etype : zvl::Reg<Etype, 8> {
    static constexpr Field stag{16, 16}; /* bytes 8-9: the S-tag Ethernet type */
};
/* The reserved-multicast word of the 4-byte part, at base - 4 (index + 1). */
struct HtMc : zvl::Reg<HtMc, 0> {};
} // namespace zvi::iw::port

namespace {

namespace pw = zvi::iw::port;
using zvi::iw::chip_clear;

// End-of-list mark and "nothing taken yet" mark. It has the bit pattern of -1, which lets the
// signed head and tail of the bridge-port pool work with the same links.
constexpr ZV_U32 kNone = 0xFFFFFFFFu;
constexpr ZV_U32 kPortClass = ZVI_HANDLE_IW_PORT;
constexpr ZV_U32 kPortSystemClass = ZVI_HANDLE_IW_SYSTEM;
constexpr ZV_U32 kAllFields = 0xFFFFFFFFu;
constexpr ZV_U32 kCmdGroup = 0x200;
constexpr ZV_U32 kCmdFilterMode = 0x400;
// Bit 15 of a port-group tag tells the two forms apart: set, the tag carries two 5-bit groups
// (bits 0-4 and 6-10); clear, it is one group number below kSingleGroups.
constexpr ZV_U16 kDualTag = 0x8000;
constexpr ZV_U16 kSingleGroups = 4096;
constexpr ZV_U8 kNoDualGroup = 31;
/* Offsets of the routing and NAT port counts in their systems' records. */
constexpr size_t kRoutingPortCount = 2;
constexpr size_t kNatPortCount = offsetof(ZV_iw_sys_nat, max_iw_ports);

bool bridging(ZV_U32 type) { return type == ZVI_IW_SYSTEM_BRIDGING_1 || type == ZVI_IW_SYSTEM_BRIDGING_2; }
bool routing(ZV_U32 type) { return type == ZVI_IW_SYSTEM_ROUTING || type == ZVI_IW_SYSTEM_NAT; }

bool modes(ZV_U32 chip, ZV_U32 mask) { return ZVI_RegistryIwModesCheck(chip, mask) != 0; }

// The array of bases is read one place further on than the base number. The result is 0 without an
// array, and callers take 0 as "area absent" and skip the access.
uintptr_t port_base_host(ZV_U32 chip, ZV_U32 word)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    return bases ? bases[word + 1] : 0;
}

ZVI_iw_port_list *port_list_of(ZV_U32 chip) { return zvi::find<zvi::slot::IwPorts>(chip); }

// The index comes from the entry's position in the list, so the entry must belong to this chip's
// list. Without a list the result is 0, an index no port has.
ZV_U32 port_index_of(ZV_U32 chip, const ZVI_iw_port_entry *entry)
{
    const ZVI_iw_port_list *l = port_list_of(chip);
    return l && l->entries ? static_cast<ZV_U32>(entry - l->entries) : 0;
}

/* The head of the chip's free list. */
ZV_status index_take(ZVI_iw_port_list *l, ZV_U32 *index)
{
    // A missing list, a list without entries and an exhausted list are refused alike, before
    // *index is written.
    if (!l || !l->entries || l->head == kNone)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IW_PORT);
    *index = l->head;
    // With head 5 and entry 5 linked to 7, index 5 is handed out and 7 becomes the head. When 5
    // was the last one, the head becomes kNone and the tail must follow, or the next give would
    // append behind an entry in use and leave the head empty.
    l->head = l->entries[*index].next_free;
    if (l->head == kNone)
        l->tail = kNone;
    l->entries[*index].next_free = kNone;
    return ZV_OK;
}

/* Appended at the tail: handed out again after every other free index. */
void index_give(ZVI_iw_port_list *l, ZV_U32 index)
{
    l->entries[index].next_free = kNone;
    // On an empty list the index becomes head and tail at once; otherwise the old tail is linked
    // to it. Giving back an index that is already free would corrupt the chain, so callers give an
    // index once per take.
    if (l->tail == kNone)
        l->head = index;
    else
        l->entries[l->tail].next_free = index;
    l->tail = index;
}

/* Takes the tag's map entry off, unless another port has taken the tag over. */
void tag_unmap(ZV_U32 chip, ZV_U32 tag, ZV_U32 index)
{
    ZV_U16 *map = ZVI_RegistryIwGlobalIwPortTag2HGet(chip);
    // If port 3 had tag 100 and port 5 was then created with tag 100, map[100] is 5; removing port
    // 3 finds 5, not 3, and leaves the mapping to port 5.
    if (map && tag < ZVI_IW_PORT_TAGS && map[tag] == index)
        map[tag] = ZVI_IW_PORT_TAG_NONE;
}

/* The routing module's table of a routing or NAT system. */
ZV_status routing_table(ZV_handle system, ZVI_iw_port_table **table, ZV_U8 *flag)
{
    *table = nullptr;
    *flag = 0;
    // The outputs are preset to null and 0, so a call that fails without writing them leaves no
    // stale table pointer with the caller.
    return zvi::module_call<&ZVI_service_ops::iw_routing_port_table>(zvi::raising(ZVI_SITE, ZV_ERR_UNIMPLEMENTED),
                                                                    system, table, flag);
}

// Shared by create and modify: the create passes the all-fields mask and create = true, the public
// modify passes the caller's mask and false.
ZV_status routing_modify(ZV_handle system, ZV_U32 mask, ZVI_iw_port_entry *entry, const void *config,
                         bool create)
{
    return zvi::module_call<&ZVI_service_ops::iw_routing_port_modify>(zvi::raising(ZVI_SITE, ZV_ERR_UNIMPLEMENTED),
                                                                     system, mask, entry, config,
                                                                     create ? 1u : 0u);
}

ZV_status shadow_take(ZVI_iw_port_table *t, ZV_U32 *index)
{
    // The initialised flag is tested before the head because a table whose records were released
    // keeps its old head and tail values.
    if (!t || !t->initialised || t->head == kNone)
        return ZVI_ERROR(ZV_ERR_NO_FREE_ROUTE_PORT);
    *index = t->head;
    t->head = t->shadows[*index].link;
    if (t->head == kNone)
        t->tail = kNone;
    t->shadows[*index].link = kNone;
    return ZV_OK;
}

// Tail append as for the port indexes. The table's in_use count is left to the caller, since an
// undone create gives a record back before it was ever counted.
void shadow_give(ZVI_iw_port_table *t, ZV_U32 index)
{
    t->shadows[index].link = kNone;
    if (t->tail == kNone)
        t->head = index;
    else
        t->shadows[t->tail].link = index;
    t->tail = index;
}

/* A bridge-port record back at the tail of its system's pool. */
void bport_give(ZVI_iw_bport_pool *p, ZVI_iw_bport_entry *rec)
{
    // The record must lie in this pool's array, as its index is its distance from the start. Head
    // and tail are signed here (negative means empty) while the link is unsigned, hence the casts.
    const ZV_S32 i = static_cast<ZV_S32>(rec - p->ports);
    rec->next_free = kNone;
    if (p->tail < 0)
        p->head = i;
    else
        p->ports[p->tail].next_free = static_cast<ZV_U32>(i);
    p->tail = i;
}

/* ---- the public calls' checks ------------------------------------------------------- */

/* A port handle's entry: class 18 and an index the chip's list has (index 0
   is never a port). */
zvi::Result<ZVI_iw_port_entry *> port_of(const zvi::Site &site, const zvi::Handle &h)
{
    ZVI_iw_port_list *l = port_list_of(h.chip);
    if (!l || !l->entries || h.index == 0 || h.index >= l->count)
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    // The index is in range, but the entry may still be free or deleted; callers test exists()
    // before they use it as a port.
    return &l->entries[h.index];
}

// Both bits are needed: an entry whose create was undone lacks the in-use bit, and a deleted one
// carries the deleted mark until its index is taken again and the entry is reset.
bool exists(const ZVI_iw_port_entry &e)
{
    return (e.state & ZVI_IW_PORT_STATE_IN_USE) && !(e.state & ZVI_IW_PORT_STATE_DELETED);
}

/* Runs `work` on the port a handle names, under the registry lock. */
template <typename Work> ZV_status with_port(const zvi::Site &site, ZV_handle port, Work &&work)
{
    // The handle is decoded before the lock is taken because the chip number, which selects the
    // registry to lock, comes out of it.
    const auto h = zvi::decode(site, port, zvi::class_set(kPortClass), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    // The call object lives to the end of this function, so the lookup of the entry and the whole
    // of `work` run while it is held.
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, h->chip);
    if (!call)
        return call.status();
    if (!zvi::find<zvi::slot::IwGlobal>(h->chip))
        return zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED);
    const auto e = port_of(site, *h);
    if (!e)
        return e.status();
    return work(*e, *h);
}

/* ---- statistics -------------------------------------------------------------------------- */

void merge32(ZV_U32 total[2], ZV_U32 counter)
{
    // A total is a pair of high and low words, and the low word is the counter as last read. A
    // smaller new reading means the 32-bit counter wrapped: {0, 0xFFFFFFF0} with counter 0x10
    // becomes {1, 0x10}. One wrap between two readings is counted, so the caller must keep the
    // record and read often enough.
    if (counter < total[1])
        total[0]++;
    total[1] = counter;
}

// The sum is built afresh from `start` and replaces the total. Adding to the previous total would
// count the same frames again, because the parts are themselves running totals.
void sum_into(ZV_U32 total[2], const ZV_U32 (*counters)[2], ZV_U32 n, uint64_t start)
{
    uint64_t sum = start;
    for (ZV_U32 i = 0; i < n; i++)
        sum += (uint64_t{counters[i][0]} << 32) | counters[i][1];
    total[0] = static_cast<ZV_U32>(sum >> 32);
    total[1] = static_cast<ZV_U32>(sum);
}

ZV_U16 s16(uintptr_t stats, ZV_U32 offset) { return zvl_be_load16(stats + offset); }

// The record is input as well as output: every merge compares the chip's reading with what the
// caller's record holds from the previous call, so a first call needs a zeroed record.
void bridge_statistics(uintptr_t stats, uintptr_t counters, ZV_bport_stats &r)
{
    merge32(r.rx_valid_packets, pw::RxValid::load(counters));
    // The order matches the chip's: entry i is the 32-bit word at 4 + 4 * i of the counter entry,
    // so the first is read at 4 and the fifth at 20.
    ZV_U32(*const c32[])[2] = {&r.rx_bc_valid_packets, &r.rx_mc_valid_packets, &r.forwarded_uc_packets,
                               &r.forwarded_bc_packets, &r.forwarded_mc_packets};
    for (ZV_U32 i = 0; i < 5; i++)
        merge32(*c32[i], zvl_be_load32(counters + 4 + 4 * i));
    ZVI_IwStat16Merge(r.discard_vlan_acceptable_filter, s16(stats, 0));
    // The per-filter discards are consecutive 16-bit counters that start at byte 2; filter 3, for
    // example, is at byte 8.
    for (ZV_U32 i = 0; i < ZV_IW_PORT_DFC_FILTERS; i++)
        ZVI_IwStat16Merge(r.discard_dfc_filter[i], s16(stats, 2 + 2 * i));
    // These 16-bit counters are scattered, so each is paired with its byte offset. Bytes 88-91 are
    // left out here because they form one 32-bit counter, merged separately below.
    const struct {
        ZV_U32 *total;
        ZV_U32 offset;
    } c16[] = {{r.discard_ingress_filter, 66}, {r.discard_unk_macsa, 68}, {r.protocol_error, 70},
               {r.chip_counter_72, 72},        {r.deny_mac_sa, 74},       {r.deny_mac_da, 76},
               {r.chip_counter_78, 78},        {r.chip_counter_80, 80},   {r.chip_counter_82, 82},
               {r.chip_counter_84, 84},        {r.chip_counter_86, 86},   {r.chip_counter_92, 92},
               {r.chip_counter_94, 94}};
    for (const auto &c : c16)
        ZVI_IwStat16Merge(c.total, s16(stats, c.offset));
    merge32(r.chip_counter_88, zvl_be_load32(stats + 88));
    // Must follow the filter loop: it adds up the totals that loop has just brought up to date.
    sum_into(r.discard_bridge_classifier, r.discard_dfc_filter, ZV_IW_PORT_DFC_FILTERS, 0);
}

// Routing and NAT ports use the same two chip entries as bridge ports but with another layout: the
// word at 4 holds a 16-bit counter, and the record has its own set of offsets. As there, the
// caller's record carries the previous readings.
void route_statistics(uintptr_t stats, uintptr_t counters, ZV_route_port_stats &r)
{
    merge32(r.rx_valid_packets, pw::RxValid::load(counters));
    ZVI_IwStat16Merge(r.counter_entry_4, static_cast<ZV_U16>(pw::Counter16At4::value.load(counters)));
    merge32(r.counter_entry_8, zvl_be_load32(counters + 8));
    const struct {
        ZV_U32 *total;
        ZV_U32 offset;
    } c16[] = {{r.chip_counter_0, 0},   {r.chip_counter_66, 66}, {r.chip_counter_68, 68}, {r.chip_counter_70, 70},
               {r.chip_counter_72, 72}, {r.chip_counter_74, 74}, {r.chip_counter_76, 76}, {r.chip_counter_78, 78},
               {r.chip_counter_80, 80}, {r.chip_counter_92, 92}, {r.chip_counter_82, 82}, {r.chip_counter_94, 94}};
    for (const auto &c : c16)
        ZVI_IwStat16Merge(c.total, s16(stats, c.offset));
    for (ZV_U32 i = 0; i < ZV_IW_PORT_DFC_FILTERS; i++)
        ZVI_IwStat16Merge(r.discard_dfc_filter[i], s16(stats, 2 + 2 * i));
    // The classifier total starts from the counter at 74 and adds the filters, so it needs both
    // loops done first. With a total of 5 at offset 74 and 7 over the filters, the result is {0,
    // 12}.
    sum_into(r.discard_classifier, r.discard_dfc_filter, ZV_IW_PORT_DFC_FILTERS,
             (uint64_t{r.chip_counter_74[0]} << 32) | r.chip_counter_74[1]);
}

/* ---- group filter -------------------------------------------------------------------------- */

bool valid_filter_mode(ZV_U8 mode)
{
    // The accepted modes are a fixed set with gaps, not a range: 2 passes while 3 and 0x80 are
    // refused.
    switch (mode) {
    case 0:
    case 1:
    case 2:
    case 0x89:
    case 0x8A:
    case 0x91:
    case 0x92:
        return true;
    default:
        return false;
    }
}

ZV_U8 dual_group(ZV_U16 tag, ZV_U32 shift)
{
    // Takes five bits of the tag and translates them. For tag 0x8083, shift 0 yields group 3 and
    // shift 6 yields group 2; bit 5 between the two belongs to neither.
    return ZVI_IwPortGroupFilterDualGroupTagTranslate(static_cast<ZV_U8>((tag >> shift) & kNoDualGroup));
}

} // namespace

extern "C" {

/* ---- entries ------------------------------------------------------------------------------ */

ZVI_iw_port_entry *ZVI_IwPortEntry(ZV_U32 chip, ZV_U32 index)
{
    // Null for index 0 and for an index beyond the list. A non-null result says nothing about
    // whether the port exists, as the state is not looked at.
    ZVI_iw_port_list *l = port_list_of(chip);
    return l && l->entries && index > 0 && index < l->count ? &l->entries[index] : nullptr;
}

uintptr_t ZVI_IwPortStatsEntry(ZV_U32 chip, ZV_U32 index)
{
    // The result is 0 when the chip has no such area. The index is not bounded here; callers pass
    // one that came from the port list.
    const uintptr_t t = port_base_host(chip, ZVI_IW_BASE_IW_PORT_STATISTICS);
    return t ? t + uintptr_t{index} * ZVI_IW_PORT_STATS_BYTES : 0;
}

uintptr_t ZVI_IwPortCounterEntry(ZV_U32 chip, ZV_U32 index)
{
    const uintptr_t t = port_base_host(chip, ZVI_IW_BASE_IW_PORT_COUNTERS);
    return t ? t + uintptr_t{index} * ZVI_IW_PORT_COUNTER_BYTES : 0;
}

uintptr_t ZVI_IwPortExtEntry(ZV_U32 chip, ZV_U32 index)
{
    const uintptr_t t = port_base_host(chip, ZVI_IW_BASE_IW_PORT_EXT);
    return t ? t + uintptr_t{index} * ZVI_IW_PORT_EXT_BYTES : 0;
}

/* The 16-byte part exists with port filtering or S-tags; its entry is the
   port's own (by index, not through the tag map, which another port with the
   same tag may have taken over). */
uintptr_t ZVI_IwPortPfmtEntry(const ZVI_iw_port_entry *entry, ZV_U32 chip)
{
    const uintptr_t t = port_base_host(chip, ZVI_IW_BASE_PFMT);
    // A base alone is not enough: the result is 0 unless the mode check passes too, and callers
    // then keep their value in the host record only.
    if (!t || !modes(chip, ZVI_IW_MODE_PORT_FLOW | ZVI_IW_MODE_S_TAG))
        return 0;
    // With 16-byte entries, port 3 is at base + 48. The reserved-multicast words lie on the other
    // side of the same base, going down.
    return t + uintptr_t{port_index_of(chip, entry)} * ZVI_IW_PORT_PFMT_BYTES;
}

ZV_status ZVI_IwPortIndex(ZV_handle handle, ZV_U32 *index)
{
    // The handle's class is the only check; range and existence are left to the caller. *index
    // stays untouched on a refusal.
    if (zvi::handle_class(handle) != kPortClass)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IW_PORT);
    *index = zvi::handle_index(handle);
    return ZV_OK;
}

/* ---- system port tables --------------------------------------------------------------------- */

ZV_status ZVI_IwSystemPortsAlloc(ZV_handle system, const void *config)
{
    const ZV_U32 type = zvi::handle_subtype(system);
    // System types without ports have nothing to allocate, so a null configuration is no error for
    // them; the null check comes after this test on purpose.
    if (!bridging(type) && !routing(type))
        return ZV_OK;
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (bridging(type))
        return ZVI_IwBPortInitialize(system, static_cast<const ZV_iw_sys_bridging *>(config)->max_bridge_ports);
    ZV_U16 count = 0;
    // The routing and NAT records keep their 16-bit port count at different offsets, so it is
    // copied out bytewise from an untyped pointer, which needs neither the record's type nor its
    // alignment.
    memcpy(&count, static_cast<const ZV_U8 *>(config) + (type == 0 ? kRoutingPortCount : kNatPortCount),
           sizeof count);
    return ZVI_IwRoutingPortInitialize(system, count);
}

ZV_status ZVI_IwSystemPortsDelete(ZV_handle system)
{
    const ZV_U32 type = zvi::handle_subtype(system);
    if (bridging(type)) {
        ZVI_IwBPortRelease(system);
    } else if (routing(type)) {
        ZVI_iw_port_table *t = nullptr;
        ZV_U8 flag = 0;
        // A table that cannot be found is not an error: there is nothing to free, and the delete
        // of the system goes on with ZV_OK.
        if (!ZV_ERROR_P(routing_table(system, &t, &flag)) && t) {
            // The pointer is nulled because the next initialize frees it again, and the cleared
            // flag makes later creates fail instead of following the old head.
            free(t->shadows);
            t->shadows = nullptr;
            t->initialised = 0;
        }
    }
    return ZV_OK;
}

ZV_status ZVI_IwRoutingPortInitialize(ZV_handle system, ZV_U32 count)
{
    ZVI_iw_port_table *t = nullptr;
    ZV_U8 flag = 0;
    if (ZV_status s = routing_table(system, &t, &flag); ZV_ERROR_P(s))
        return s;
    if (!t)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // A repeated initialize drops the earlier array, so no port may still point at one of its
    // records. On the first call the pointer must be null or heap memory.
    free(t->shadows);
    *t = ZVI_iw_port_table{0, kNone, kNone, static_cast<ZV_U16>(count), 0, nullptr};
    // A system of no ports stays uninitialised, and each create on it is refused with
    // ZV_ERR_NO_FREE_ROUTE_PORT.
    if (count == 0)
        return ZV_OK;
    t->shadows = static_cast<ZVI_iw_route_port_shadow *>(calloc(count, sizeof(ZVI_iw_route_port_shadow)));
    if (!t->shadows)
        return ZVI_ERROR(ZV_ERR_ROUTE_PORT_REG_ALLOC_FAILED);
    // Chains the records in index order: a count of 3 gives 0 to 1, 1 to 2, and 2 to the end mark.
    for (ZV_U32 i = 0; i < count; i++)
        t->shadows[i].link = i + 1 < count ? i + 1 : kNone;
    t->head = 0;
    t->tail = count - 1;
    // Set last, so that a failed allocation leaves a table that creates refuse.
    t->initialised = 1;
    return ZV_OK;
}

// Takes three things in turn (port index, tag mapping, routing record), clears the counters, then
// lets the routing module apply the configuration. Each failure after the index is taken goes
// through `undo`. The caller holds the registry lock.
ZV_handle ZVI_IwRoutingPortCreate(ZV_handle system, const ZV_iw_route_port *config)
{
    const ZV_U32 chip = zvi::handle_chip(system);
    ZVI_iw_port_table *table = nullptr;
    ZV_U8 flag = 0;
    if (ZV_status s = routing_table(system, &table, &flag); ZV_ERROR_P(s))
        return s;
    /* A system not created (or of no ports) has no records at all: refused
       before a port index is taken. A full record list is found in its
       place, after the tag. */
    if (!table || !table->initialised)
        return ZVI_ERROR(ZV_ERR_NO_FREE_ROUTE_PORT);
    ZVI_iw_port_list *l = port_list_of(chip);
    ZV_U32 index = 0;
    if (ZV_status s = index_take(l, &index); ZV_ERROR_P(s))
        return s;
    ZVI_iw_port_entry &e = l->entries[index];
    // The index may have served an earlier port; the reset removes its tag, masks, state and
    // record pointer before anything new is written.
    e = ZVI_iw_port_entry{};
    e.next_free = kNone;
    e.state = ZVI_IW_PORT_STATE_IN_USE;
    ZV_U16 *map = ZVI_RegistryIwGlobalIwPortTag2HGet(chip);
    // `shadow` and `old_map` tell `undo` how far the create came: kNone means no routing record to
    // give back, and old_map is what the tag pointed at before.
    ZV_U32 shadow = kNone;
    ZV_U16 old_map = ZVI_IW_PORT_TAG_NONE;
    const zvi::names::Object me = zvi::iw::names::port(index);
    const auto undo = [&](ZV_status s) {
        if (shadow != kNone)
            shadow_give(table, shadow);
        // Puts the tag back to the port it named before. If tag 100 led to port 3 and this create
        // for port 5 fails, map[100] returns to 3. The range test comes first because `undo` also
        // runs for a tag that is too large.
        if (map && config->tag < ZVI_IW_PORT_TAGS && map[config->tag] == index)
            map[config->tag] = old_map;
        (void)zvi::names::drop_all(chip, me); /* what the fields applied so far named */
        e = ZVI_iw_port_entry{};
        // The index goes to the tail, so after a failed create the free list holds the same
        // indexes in a different order.
        index_give(l, index);
        return s;
    };
    if (config->tag > ZV_IW_PORT_MAX_TAG)
        return undo(ZVI_ERROR(ZV_ERR_MAX_TAG_64K));
    if (!map)
        return undo(ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED));
    e.tag = config->tag;
    old_map = map[config->tag];
    // A tag in use by another port is taken over without an error; the earlier port keeps its
    // entry and handle but is no longer found through the map.
    map[config->tag] = static_cast<ZV_U16>(index);
    if (ZV_status s = shadow_take(table, &shadow); ZV_ERROR_P(s))
        return undo(s);
    e.shadow = &table->shadows[shadow];
    // The module's flag applies to routing systems; records of a NAT system get 0.
    table->shadows[shadow].flag = zvi::handle_subtype(system) == ZVI_IW_SYSTEM_ROUTING ? flag : 0;
    // The chip area still holds the counts of the index's earlier user, and the statistics of the
    // new port would start from them.
    if (const uintptr_t st = ZVI_IwPortStatsEntry(chip, index))
        chip_clear(st, ZVI_IW_PORT_STATS_BYTES);
    if (const uintptr_t ct = ZVI_IwPortCounterEntry(chip, index))
        chip_clear(ct, ZVI_IW_PORT_COUNTER_BYTES);
    // The handle carries the system's type as its subtype, and the statistics calls choose the
    // record layout by it.
    const ZV_handle handle = (zvi::handle_make(kPortClass, zvi::handle_subtype(system), chip, index));
    e.handle = handle;
    // The system handle is stored through the name registry, which also records the link from port
    // to system; `undo` and the delete remove it with the port's other names.
    if (ZV_status s = zvi::iw::names::store(ZVI_SITE, chip, me, e.system, system, kPortSystemClass, ZV_ERR_HANDLE);
        ZV_ERROR_P(s))
        return undo(s);
    if (ZV_status s = routing_modify(system, kAllFields, &e, config, true); ZV_ERROR_P(s))
        return undo(s);
    // Counted once nothing can fail any more, which is why `undo` has no count to take back.
    table->in_use++;
    return handle;
}

/* ---- chip entries of a port --------------------------------------------------------------------- */

ZV_status ZVI_IwPortSetFilterMask(ZVI_iw_port_entry *entry, ZV_U32 chip, ZV_U32 mask, ZV_U32 which)
{
    const uintptr_t pfmt = ZVI_IwPortPfmtEntry(entry, chip);
    // The value 1 selects the first mask and every other value the second. The host copy is kept
    // even without a chip table, and ZV_IwPortGetFilterMask answers from it.
    if (which == 1) {
        if (pfmt)
            pw::FilterMask1::store(pfmt, mask);
        entry->filter_mask_1 = mask;
    } else {
        if (pfmt)
            pw::FilterMask2::store(pfmt, mask);
        entry->filter_mask_2 = mask;
    }
    return ZV_OK;
}

ZV_status ZVI_IwPortSetHtMcTable(ZVI_iw_port_entry *entry, ZV_U32 chip, const ZV_U32 *modes_in)
{
    /* Fields 1-5 fill bits 0-9, field 10 bits 12-13, fields 6-9 bits 14-21. */
    static constexpr ZV_U32 kShift[ZV_IW_PORT_RES_MC_ENTRIES] = {0, 2, 4, 6, 8, 14, 16, 18, 20, 12};
    ZV_U32 word = 0;
    // Each mode is cut to two bits and moved to its place: value 2 in the sixth field gives
    // 0x8000, value 1 in the tenth gives 0x1000. Bits 10-11 stay 0.
    for (ZV_U32 i = 0; i < ZV_IW_PORT_RES_MC_ENTRIES; i++)
        word |= (modes_in[i] & 3u) << kShift[i];
    // The port's record pointer is untyped and read here as a bridge-port record, so this function
    // must not be given a routing or NAT port that has a record.
    if (auto *b = static_cast<ZVI_iw_bport_entry *>(entry->shadow))
        b->ht_mc_mode = word;
    const uintptr_t t = port_base_host(chip, ZVI_IW_BASE_PFMT);
    if (t && modes(chip, ZVI_IW_MODE_PORT_FLOW_EXT))
        pw::HtMc::store(t - 4 * (uintptr_t{port_index_of(chip, entry)} + 1), word);
    return ZV_OK;
}

ZV_status ZVI_IwPortStagVlanEtypeSet(ZV_U16 ethertype, ZV_U32 port_index, ZVI_iw_port_entry *entry, ZV_U32 chip)
{
    (void)port_index; /* the entry names its own index */
    auto *b = static_cast<ZVI_iw_bport_entry *>(entry->shadow);
    const bool s_tag = modes(chip, ZVI_IW_MODE_S_TAG);
    // Value 0 passes without the S-tag mode, so a configuration that leaves the field at 0 works
    // on every chip; another value is refused rather than dropped.
    if (ethertype != 0 && !s_tag)
        return ZVI_ERROR(ZV_ERR_IW_PORT_STAG_ETYPE_DISABLED);
    if (!b)
        return ZV_OK;
    if (!s_tag) {
        b->stag_etype = 0;
        return ZV_OK;
    }
    // The chip is written on a change only, with the host record standing for what the chip holds.
    // The update touches bytes 8-9 and keeps the other half of the word.
    if (ethertype != b->stag_etype) {
        if (const uintptr_t pfmt = ZVI_IwPortPfmtEntry(entry, chip))
            pw::Etype::stag.update(pfmt, ethertype);
        b->stag_etype = ethertype;
    }
    return ZV_OK;
}

/* ---- port-group filter ---------------------------------------------------------------------------- */

ZV_status ZVI_IwPortGroupFilterTagCheck(ZV_U16 tag, ZV_U8 mode)
{
    const bool dual = (tag & kDualTag) != 0;
    bool ok = false;
    // Without a scheme both tag forms are valid; the single scheme takes plain tags and the
    // remaining schemes take dual ones. For example 0x0FFF is a valid single tag, 0x1000 is
    // neither form, and 0x8083 is dual.
    switch (ZVI_IwPortGroupFilterSchemeGet(mode)) {
    case ZVI_PORT_GROUP_SCHEME_NONE:
        ok = dual || tag < kSingleGroups;
        break;
    case ZVI_PORT_GROUP_SCHEME_SINGLE:
        ok = !dual && tag < kSingleGroups;
        break;
    default:
        ok = dual;
        break;
    }
    return ok ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG);
}

ZV_status ZVI_IwBridgingPortGroupInfoPrepare(ZV_U16 tag, ZV_U8 mode, ZV_U16 *encoded)
{
    if (ZV_status s = ZVI_IwPortGroupFilterTagCheck(tag, mode); ZV_ERROR_P(s))
        return s;
    // The two groups change sides: the one in bits 0-4 goes to the high byte and the one in bits
    // 6-10 to the low byte. Tag 0x8083 therefore gives the translation of 3 in the high byte and
    // that of 2 in the low byte.
    if (tag & kDualTag)
        *encoded = static_cast<ZV_U16>(dual_group(tag, 0) << 8 | dual_group(tag, 6));
    else
        *encoded = ZVI_IwPortGroupFilterSingleGroupTagTranslate(tag);
    return ZV_OK;
}

/* Everything is checked before the record changes, so a refused mode or tag
   leaves the port's scheme and tag as they were. */
ZV_status ZVI_IwPortGroupFilterParamsSet(ZVI_iw_port_entry *entry, const ZV_bridge_port *config,
                                         uintptr_t counter_entry, ZV_U32 command_mask, ZV_U32 create)
{
    auto *b = static_cast<ZVI_iw_bport_entry *>(entry->shadow);
    if (!b)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Starts from the port's present mode, so a command that names just the tag is checked against
    // the mode already in force.
    ZV_U8 mode = b->group_filter_mode;
    if (command_mask & kCmdFilterMode) {
        if (!valid_filter_mode(config->group_filter_mode))
            return ZVI_ERROR(ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG);
        const ZV_U32 from = ZVI_IwPortGroupFilterSchemeGet(b->group_filter_mode);
        const ZV_U32 to = ZVI_IwPortGroupFilterSchemeGet(config->group_filter_mode);
        // An existing port may not go straight from one scheme to another, such as single to dual;
        // it can pass through a mode without a scheme. A create is exempt because the record's
        // earlier mode means nothing for it.
        if (!create && from != ZVI_PORT_GROUP_SCHEME_NONE && to != ZVI_PORT_GROUP_SCHEME_NONE &&
            from != to)
            return ZVI_ERROR(ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG);
        mode = config->group_filter_mode;
    }
    // When the command names both fields, the new tag is checked against the new mode, not the old
    // one, so both can change together in one call.
    if (command_mask & kCmdGroup) {
        ZV_U16 encoded = 0;
        if (ZV_status s = ZVI_IwBridgingPortGroupInfoPrepare(config->port_group, mode, &encoded); ZV_ERROR_P(s))
            return s;
        b->group_filter_mode = mode;
        b->port_group = config->port_group;
        // The field update keeps the address-limit bit in the same word. Without a counter area
        // the tag lives in the host record alone.
        if (counter_entry)
            pw::GroupWord::group.update(counter_entry, encoded);
        return ZV_OK;
    }
    // A change of mode alone must still suit the tag the port already has. The chip word needs no
    // write then, because the encoded tag depends on the tag and not on the mode.
    if (command_mask & kCmdFilterMode)
        if (ZV_status s = ZVI_IwPortGroupFilterTagCheck(b->port_group, mode); ZV_ERROR_P(s))
            return s;
    b->group_filter_mode = mode;
    return ZV_OK;
}

void ZVI_IwPortNamesRelease(ZV_U32 chip, ZV_U32 index)
{
    const zvi::names::Object me = zvi::iw::names::port(index);
    // Flow aggregations that name this port as their input have that reference cleared on their
    // side. This walk needs the back links, so it runs before drop_all removes the port's names.
    zvi::names::for_each_back_link(chip, me, [&](zvi::names::Object holder) {
        if (holder.kind == ZVI_HANDLE_IW_FLOW_AGG)
            ZVI_IwFlowAggInputPortClear(chip, holder.index);
    });
    (void)zvi::names::drop_all(chip, me);
}

ZV_status ZVI_IwPortTagMove(ZV_U32 chip, ZV_U32 index, ZV_U32 tag)
{
    if (tag > ZV_IW_PORT_MAX_TAG)
        return ZVI_ERROR(ZV_ERR_MAX_TAG_64K);
    ZV_U16 *map = ZVI_RegistryIwGlobalIwPortTag2HGet(chip);
    ZVI_iw_port_entry *e = ZVI_IwPortEntry(chip, index);
    if (!map || !e)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    // The old tag is released before the new one is claimed; in the reverse order, a move to the
    // same tag would erase the mapping just made.
    tag_unmap(chip, e->tag, index);
    map[tag] = static_cast<ZV_U16>(index);
    e->tag = tag;
    return ZV_OK;
}

/* ---- public calls ---------------------------------------------------------------------------------- */

ZV_handle ZV_IwPortCreate(ZV_handle iw_system, void *config)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, iw_system, zvi::class_set(kPortSystemClass), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (!config)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, h->chip);
    if (!call)
        return call.status();
    // The system's subtype decides how the untyped configuration is read, so the caller must pass
    // the record that belongs to that kind of system.
    if (bridging(h->subtype))
        return ZVI_IwBridgingPortCreate(iw_system, static_cast<const ZV_bridge_port *>(config));
    if (routing(h->subtype))
        return ZVI_IwRoutingPortCreate(iw_system, static_cast<const ZV_iw_route_port *>(config));
    return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZV_IwPortModify(ZV_handle port, ZV_U32 command_mask, void *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    return with_port(site, port, [&](ZVI_iw_port_entry &e, const zvi::Handle &h) -> ZV_status {
        // The class of the stored system handle is tested along with the state because the subtype
        // taken from it next selects the record type.
        if (!exists(e) || zvi::handle_class(e.system) != kPortSystemClass)
            return zvi::raise(site, ZV_ERR_HANDLE);
        const ZV_U32 type = zvi::handle_subtype(e.system);
        /* A modify never creates: an all-ones mask names every field of the
           port's kind, through the modify's own checks. */
        if (command_mask == kAllFields)
            command_mask = bridging(type) ? ZVI_BPORT_CMD_EVERY_FIELD : ZVI_ROUTE_PORT_CMD_EVERY_FIELD;
        if (bridging(type)) {
            const auto *c = static_cast<const ZV_bridge_port *>(config);
            // The tag map is handled here for bridge ports, before their other fields; for routing
            // and NAT ports the whole mask goes to the routing module.
            if (command_mask & ZV_BPORT_CMD_TAG)
                if (ZV_status s = ZVI_IwPortTagMove(h.chip, h.index, c->tag); ZV_ERROR_P(s))
                    return s;
            return ZVI_IwBridgingPortModify(e.system, command_mask, &e, h.index, c);
        }
        if (routing(type))
            return routing_modify(e.system, command_mask, &e, config, false);
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    });
}

ZV_status ZV_IwPortDelete(ZV_handle port)
{
    const zvi::Site site = ZVI_SITE;
    return with_port(site, port, [&](ZVI_iw_port_entry &e, const zvi::Handle &h) -> ZV_status {
        if (zvi::handle_class(e.system) != kPortSystemClass || !exists(e))
            return zvi::raise(site, ZV_ERR_HANDLE);
        const ZV_U32 type = zvi::handle_subtype(e.system);
        // The refusals come first: a bridge port that is not empty, a port that classifier results
        // refer to and a port that other objects name are turned away before anything is changed.
        if (bridging(type))
            if (ZV_status s = ZVI_IwBridgingPortEmpty(h.chip, &e); ZV_ERROR_P(s))
                return s;
        if (e.pce_refs != 0)
            return zvi::raise(site, ZV_ERR_IW_PORT_USED_BY_PCE_RESULTS);
        /* Receive bindings, host transmit channels, member-set flows and
           aggregations that enter at or leave through the port keep it. */
        if (ZV_status s = zvi::iw::names::unnamed(site, h.chip, zvi::names::of_handle(port), ZV_ERR_IW_PORT_NOT_EMPTY);
            ZV_ERROR_P(s))
            return s;
        // From here on nothing is refused, so the port is taken apart completely.
        tag_unmap(h.chip, e.tag, h.index);
        e.state = ZVI_IW_PORT_STATE_DELETED;
        if (bridging(type)) {
            ZVI_iw_bridging *b = ZVI_RegistryIwBridging(h.chip, zvi::handle_index(e.system));
            if (b && e.shadow) {
                bport_give(&b->bports, static_cast<ZVI_iw_bport_entry *>(e.shadow));
                if (b->bports.count > 0)
                    b->bports.count--;
            }
        } else if (routing(type)) {
            ZVI_iw_port_table *t = nullptr;
            ZV_U8 flag = 0;
            if (!ZV_ERROR_P(routing_table(e.system, &t, &flag)) && t && t->shadows && e.shadow) {
                // The pointer's distance from the start of the table's array is the record's
                // index. A missing table or record skips this part, and the delete still
                // completes.
                shadow_give(t, static_cast<ZV_U32>(static_cast<ZVI_iw_route_port_shadow *>(e.shadow) - t->shadows));
                if (t->in_use > 0)
                    t->in_use--;
            }
        }
        /* The record belongs to the free list now: nothing may reach it through the port. */
        e.shadow = nullptr;
        // Drops the port's names, its system among them, so it comes after the last use of
        // e.system.
        ZVI_IwPortNamesRelease(h.chip, h.index);
        // The index is released last, when the entry no longer refers to anything; being at the
        // tail, it is reused after the other free indexes, which delays the reuse of an old
        // handle's number.
        index_give(port_list_of(h.chip), h.index);
        return ZV_status{ZV_OK};
    });
}

ZV_status ZV_IwPortStatistics(ZV_handle port, void *stats)
{
    const zvi::Site site = ZVI_SITE;
    if (!stats)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    return with_port(site, port, [&](ZVI_iw_port_entry &e, const zvi::Handle &h) -> ZV_status {
        if (!exists(e))
            return zvi::raise(site, ZV_ERR_HANDLE); /* never created, or deleted */
        const uintptr_t st = ZVI_IwPortStatsEntry(h.chip, h.index), ct = ZVI_IwPortCounterEntry(h.chip, h.index);
        if (!st || !ct)
            return zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED);
        // The handle's subtype decides the type of the caller's buffer; it must be the matching
        // record, kept from call to call.
        if (bridging(h.subtype))
            bridge_statistics(st, ct, *static_cast<ZV_bport_stats *>(stats));
        else if (routing(h.subtype))
            route_statistics(st, ct, *static_cast<ZV_route_port_stats *>(stats));
        else
            return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
        return ZV_status{ZV_OK};
    });
}

ZV_status ZV_IwPortStatisticsReset(ZV_handle port, void *stats)
{
    const zvi::Site site = ZVI_SITE;
    if (!stats)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    return with_port(site, port, [&](ZVI_iw_port_entry &e, const zvi::Handle &h) -> ZV_status {
        if (!exists(e))
            return zvi::raise(site, ZV_ERR_HANDLE); /* never created, or deleted */
        const uintptr_t st = ZVI_IwPortStatsEntry(h.chip, h.index), ct = ZVI_IwPortCounterEntry(h.chip, h.index);
        if (!st || !ct)
            return zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED);
        // The caller's record and the chip's counters are cleared together. If the chip alone were
        // cleared, the next reading would be smaller than the remembered one and be taken for a
        // wrap, adding one to the high word.
        if (bridging(h.subtype))
            memset(stats, 0, sizeof(ZV_bport_stats));
        else if (routing(h.subtype))
            memset(stats, 0, sizeof(ZV_route_port_stats));
        else
            return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
        chip_clear(st, ZVI_IW_PORT_STATS_BYTES);
        // Uses a length of its own, unlike the create, which clears ZVI_IW_PORT_COUNTER_BYTES: the
        // same entry also holds the group word at byte 28, which is configuration and not a count.
        chip_clear(ct, ZVI_IW_PORT_COUNTER_RESET_BYTES);
        return ZV_status{ZV_OK};
    });
}

ZV_status ZV_IwPortSetFilterMask(ZV_handle port, ZV_U32 which, ZV_U32 mask)
{
    const zvi::Site site = ZVI_SITE;
    return with_port(site, port, [&](ZVI_iw_port_entry &e, const zvi::Handle &h) -> ZV_status {
        if (zvi::handle_class(e.system) != kPortSystemClass || !exists(e))
            return zvi::raise(site, ZV_ERR_HANDLE);
        /* Without the flow mapping table the chip filters nothing: the mask is
           refused rather than kept where the firmware never reads it. */
        if (!ZVI_IwPortPfmtEntry(&e, h.chip))
            return zvi::raise(site, ZV_ERR_IW_PORT_FILTERING_DISABLED);
        return ZVI_IwPortSetFilterMask(&e, h.chip, mask, which);
    });
}

ZV_status ZV_IwPortGetFilterMask(ZV_handle port, ZV_U32 which, ZV_U32 *mask)
{
    const zvi::Site site = ZVI_SITE;
    if (!mask)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    // Answers from the host copy and so needs no flow mapping table, unlike the call that sets the
    // mask.
    return with_port(site, port, [&](ZVI_iw_port_entry &e, const zvi::Handle &) -> ZV_status {
        if (zvi::handle_class(e.system) != kPortSystemClass || !exists(e))
            return zvi::raise(site, ZV_ERR_HANDLE);
        *mask = which == 1 ? e.filter_mask_1 : e.filter_mask_2;
        return ZV_status{ZV_OK};
    });
}

} // extern "C"
