/*
 * EFM bonding over UPI links: the module's init, commit and event dispatch,
 * and the public group and link calls (see zvi_efm_bonding.h). The
 * over-Ethernet module's init and commit are here too: both variants share
 * the chip's bonding table bases.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/efm_bonding/zvi_efm_bonding"
#include "core/zvi_status.h"

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/system/zvi_services.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_records.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"
#include "zvl_platform.h"

namespace zvi::efm {

namespace {

// Sizes both module tables below. The two slot accessors wrap the chip number with it, while
// ZVI_EfmModule, ZVI_EfmEnetModule and ZVI_EfmBondingRelease compare against a literal 4, so a new
// value has to be changed in those tests too.
constexpr ZV_U32 kChips = 4;
// One heap record per chip and variant. The registry slot holds the address of the same record's
// `head`, and the lookups accept a record only while both agree, so install and uninstall must
// keep the two in step.
ZVI_efm_module *upi_modules[kChips];
ZVI_efm_enet_module *enet_modules[kChips];

constexpr ZV_U32 kGroupSubtype = 14, kLinkSubtype = 1;
// Wait between switching a link's flag off and zeroing its counters in
// ZV_EfmBondingLinkStatisticsReset.
constexpr ZV_U32 kStatsResetDelayUs = 100;

// A power of two has a single bit set, so clearing its lowest bit leaves nothing: 64 & 63 is 0,
// while 48 & 47 is 32. Zero would pass that test as well and is refused separately.
bool power_of_two(ZV_U32 v) { return v != 0 && (v & (v - 1)) == 0; }

} // namespace

// Returned by reference so that init and release can assign through it. The modulo only keeps the
// index inside the table: chip 5 would land on chip 1's slot, so a caller with an unchecked chip
// number has to range-check it first.
ZVI_efm_module *&upi_slot(ZV_U32 chip) { return upi_modules[chip % kChips]; }
ZVI_efm_enet_module *&enet_slot(ZV_U32 chip) { return enet_modules[chip % kChips]; }

// Allocates a zeroed table and records both its host address and the bus address the chip uses for
// it. A request for zero bytes or a failed allocation gives an all-zero record, so callers test
// `host` and need no separate status.
ZVI_efm_table chip_table(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bytes, ZV_U32 align)
{
    ZVI_efm_table t{};
    const uintptr_t host = bytes ? ZVI_host_malloc(chip, vbus, bytes, align) : 0;
    if (!host)
        return t;
    t.host = host;
    t.bus = ZVI_get_zelbus_from_host(chip, vbus, host);
    t.bytes = bytes;
    (void)ZVI_memclr(host, bytes);
    return t;
}

// Writes a table's base address through the chip's thread-arbiter record; a chip without that
// record answers ZV_ERR_ZDRV and nothing is written.
ZV_status ta_set(ZV_U32 chip, ZV_U32 reg, ZV_U32 address)
{
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_TaResBSet(ta, reg, address);
}

// Group numbers are offset by ZVI_EFM_GROUP_FIRST, the same offset group_entry uses, so a group
// handle's index is also the index of the group's entry in the device table. group_of takes the
// offset off again.
ZV_handle group_handle(ZV_U32 chip, ZV_U32 n)
{
    return zvi::handle_make(ZVI_HANDLE_BONDING_GROUP, kGroupSubtype, chip, ZVI_EFM_GROUP_FIRST + n);
}
ZV_handle link_handle(ZV_U32 chip, ZV_U32 n) { return zvi::handle_make(ZVI_HANDLE_BONDING_LINK, kLinkSubtype, chip, n); }

// Turns a handle into its group, or NULL unless class, subtype, chip, range and the in-use mark
// all agree. A handle kept after ZV_EfmBondingGroupDelete therefore fails, until the same number
// is given out again: the handle carries no generation count.
ZVI_efm_group *group_of(ZVI_efm_module *m, ZV_handle group)
{
    if (!m || !m->groups || zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP ||
        zvi::handle_subtype(group) != kGroupSubtype || zvi::handle_chip(group) != m->chip)
        return nullptr;
    const ZV_U32 index = zvi::handle_index(group);
    // The lower bound is tested first because the subtraction is unsigned: an index below the
    // first group would otherwise wrap to a huge number. With the first group at 11629, index
    // 11634 gives group 5.
    if (index < ZVI_EFM_GROUP_FIRST || index - ZVI_EFM_GROUP_FIRST >= m->max_groups)
        return nullptr;
    ZVI_efm_group *g = &m->groups[index - ZVI_EFM_GROUP_FIRST];
    return g->in_use ? g : nullptr;
}

// Checks chip, range and the in-use bit only. Class and subtype are left to the public link calls,
// which test them before they come here. Link numbers have no offset, so the handle index is
// directly the position in `links`.
ZVI_efm_link_entry *link_of(ZVI_efm_module *m, ZV_handle link)
{
    if (!m || !m->links || zvi::handle_chip(link) != m->chip)
        return nullptr;
    const ZV_U32 index = zvi::handle_index(link);
    if (index >= m->max_links)
        return nullptr;
    ZVI_efm_link_entry *l = &m->links[index];
    return (l->in_use & 1) ? l : nullptr;
}

/* Free lists with a head and a tail: taken at the head, given back at the tail. */
template <typename Entry> ZV_S32 list_take(ZV_S32 &head, ZV_S32 &tail, Entry *entries)
{
    const ZV_S32 n = head;
    if (n < 0)
        return -1;
    // Unlinks the head. When it was the only entry the tail must become -1 too, or the next
    // list_put would chain onto an entry that has been handed out and leave the head empty.
    head = entries[n].next_free;
    if (head < 0)
        tail = -1;
    entries[n].next_free = -1;
    return n;
}
// Appending at the tail makes a released number wait behind all the others before it is reused,
// which keeps stale handles failing for as long as possible. The entry must not be on the list
// already, because a second put would break the chain.
template <typename Entry> void list_put(ZV_S32 &head, ZV_S32 &tail, Entry *entries, ZV_S32 n)
{
    entries[n].next_free = -1;
    if (tail < 0)
        head = n;
    else
        entries[tail].next_free = n;
    tail = n;
}
// The templates are defined in this source only, so each entry type needs an explicit
// instantiation for other sources to link against, including the Ethernet link type, which nothing
// here takes or puts.
template ZV_S32 list_take(ZV_S32 &, ZV_S32 &, ZVI_efm_group *);
template ZV_S32 list_take(ZV_S32 &, ZV_S32 &, ZVI_efm_link_entry *);
template ZV_S32 list_take(ZV_S32 &, ZV_S32 &, ZVI_efm_enet_link *);
template void list_put(ZV_S32 &, ZV_S32 &, ZVI_efm_group *, ZV_S32);
template void list_put(ZV_S32 &, ZV_S32 &, ZVI_efm_link_entry *, ZV_S32);
template void list_put(ZV_S32 &, ZV_S32 &, ZVI_efm_enet_link *, ZV_S32);

/* Counter extension of the statistics records. */
void extend32(ZV_efm_bonding_counter &c, ZV_U32 v)
{
    if (v < c.low)
        c.high++;
    c.low = v;
}
// Does the same for a 16-bit count, with the carry going into bit 16 of the 64-bit total. From a
// total of 0x1FFF0, a reading of 0x0005 first gives 0x10005; 5 is below 0xFFF0, so 0x10000 is
// added and the total becomes 0x20005. The record has to be read at least once per 65536 counts to
// stay exact.
void extend16(ZV_efm_bonding_counter &c, ZV_U16 v)
{
    const ZV_U64 total = (ZV_U64{c.high} << 32 | c.low);
    ZV_U64 next = (total & ~ZV_U64{0xFFFF}) | v;
    if (v < (total & 0xFFFFu))
        next += 0x10000u;
    c.high = static_cast<ZV_U32>(next >> 32);
    c.low = static_cast<ZV_U32>(next);
}

/* The twelve totals of a group's 64-byte statistics block. */
void group_totals(uintptr_t block, ZV_efm_bonding_counter *c)
{
    // Each pair is the counter's index in the caller's record, then its byte offset in the block.
    // The two tables together cover indexes 0 to 11 once each, and the values are stored
    // big-endian.
    static constexpr ZV_U8 k32[][2] = {{0, 0}, {1, 24}, {2, 40}, {11, 32}};
    static constexpr ZV_U8 k16[][2] = {{3, 8}, {4, 10}, {5, 12}, {6, 14}, {7, 16}, {8, 18}, {9, 20}, {10, 22}};
    for (const auto &r : k32)
        extend32(c[r[0]], zvl_be_load32(block + r[1]));
    for (const auto &r : k16)
        extend16(c[r[0]], zvl_be_load16(block + r[1]));
}

// Returns 0 while the statistics table has not been allocated, which the callers treat as an
// unusable group.
uintptr_t group_stats_block(const ZVI_efm_table &stats, ZV_U32 n)
{
    return stats.host ? stats.host + uintptr_t{n} * ZVI_EFM_STATS_BYTES : 0;
}

/* The UPI packet device of a member handle; NULL for any other. */
ZVI_upi_pkt_device *member_of(ZV_handle device)
{
    ZVI_device_record *r = ZVI_DeviceRecordGet(device);
    // The type and port tests come before the cast to ZVI_upi_pkt_device: only an HDLC-type device
    // on one of the UPI packet ports has that layout behind its record.
    if (!r || !zvi::hdlc_device_type(r->type) || zvi::handle_class(r->port) != ZVI_HANDLE_PORT ||
        zvi::handle_index(r->port) >= ZVI_PKT_UPI_PORTS)
        return nullptr;
    return zvi::device_record<ZVI_upi_pkt_device>(r);
}

// Finds the member's HDLC statistics entry: its port index selects the serial group's tables and
// its PHY index the entry within them. The link statistics calls read this same entry, so a
// bonding link has no counter block of its own. Returns 0 if the device or its tables are not
// there.
uintptr_t member_stats(ZV_U32 chip, ZV_handle device)
{
    const ZVI_upi_pkt_device *d = member_of(device);
    if (!d)
        return 0;
    const ZVI_serial_group *t =
        zvi::serial::group_tables(chip, zvi::handle_index(d->serial.head.port) + ZVI_UPI_PKT_GROUP_FIRST);
    return t ? zvi::table_entry(t->hdlc_stats, zvi::upi_pkt::phy_index(*d), ZVI_HDLC_STATS_BYTES) : 0;
}

/* The member's port must queue in slow mode: bonding takes over its transmit queue. */
ZV_status slow_mode_check(ZV_U32 chip, ZV_handle device)
{
    const ZVI_upi_pkt_device *d = member_of(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZVI_upi_port_record *p = zvi::port_record<ZVI_upi_port_record>(chip, zvi::handle_index(d->serial.head.port));
    if (!p)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    return p->tq_fast ? ZVI_ERROR(ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE) : ZV_status{ZV_OK};
}

} // namespace zvi::efm

using namespace zvi::efm;

namespace {

/* The module record of the call, or the failure: absent or not initialised. */
ZV_status module_check(ZV_U32 chip, ZVI_efm_module **m)
{
    *m = ZVI_EfmModule(chip);
    if (!*m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    return ZV_OK;
}

/* A member's rate-limit operation while it is a link: its TCPT takes the rate. */
ZV_status member_rate_limit(ZVI_device_record *device, ZV_U32 word)
{
    return ZVI_EfmBondingTxLinkSetRateLimit(device->handle, word);
}

/* The device table entry of group n (index 11629 + n). */
ZVI_registry_resource_entry *group_entry(ZV_U32 chip, ZV_U32 n)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c ? &c.entry(ZVI_EFM_GROUP_FIRST + n) : nullptr;
}

// Frees everything the module record owns on the host; a partly built module is fine, since free
// accepts NULL and the loop does not start without groups.
void upi_free(ZVI_efm_module *m)
{
    if (!m)
        return;
    // The device table holds pointers into `groups`, so these entries have to be cleared before
    // the array goes. An entry is cleared only if it still points at this module's group, which
    // leaves a record put there by someone else alone.
    for (ZV_U32 n = 0; m->groups && n < m->max_groups; n++)
        if (ZVI_registry_resource_entry *e = group_entry(m->chip, n); e && e->object == &m->groups[n].tx_head)
            *e = ZVI_registry_resource_entry{};
    free(m->groups);
    free(m->links);
    free(m->rx_anchors);
    free(m);
}

/* The chip's port-limit entry of the module's port. */
ZVI_port_limit *port_limit(ZV_U32 chip, ZV_U32 port)
{
    ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    return limits && port < ZVI_PORT_LIMIT_HOLDERS ? &limits[port] : nullptr;
}

// Asks the interworking service to enable its background task. The call goes through the service
// table, with ZV_ERR_ZDRV as the answer when no module supplies the service.
ZV_status iw_background(ZV_U32 chip)
{
    return zvi::module_call<&ZVI_service_ops::iw_bkgnd_task_enable>(
        zvi::unconfigured(ZVI_SITE, "ZVI_IwBkgndTaskEnable", ZV_ERR_ZDRV), chip);
}

/* What every group and link call does first, once its arguments are
   checked: the registry's state (a handle kept past ZV_DriverRelease, or
   made before ZV_DriverInit, names no chip yet: the state answers), its
   lock, the chip under it, the module, and the commit (a module started
   but not yet committed has no tables for its groups and links). */
struct Call {
    zvi::RegistryCall call;
    ZVI_efm_module *m = nullptr;
    ZV_status status = ZV_OK;
    // Each step runs only if the one before it passed, so the first failure is the one reported:
    // registry state, then module, then commit. A missing module is therefore reported as
    // uninitialised even before the system commit. The registry call is a member, so it lasts as
    // long as the Call object in the public function's scope.
    Call(const zvi::Site &site, ZV_U32 chip) : call(site, zvi::Phase::Initialised, chip, zvi::state_first)
    {
        if (!call) {
            status = call.status();
            return;
        }
        status = module_check(chip, &m);
        if (!ZV_ERROR_P(status) && !zvi::phase_holds(zvi::Phase::AfterSysCommit, ZVI_RegistryGlobalLockState()))
            status = zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    }
    // Tests the collected status, not just the registry call, so `if (!c)` covers all the checks
    // and `c.m` is valid whenever it passes.
    explicit operator bool() const { return !ZV_ERROR_P(status); }
};

/* A UPI link switched on (receive side, then transmit) or off (transmit,
   then receive); its state follows once both sides have. */
ZV_status upi_link_switch(const zvi::Site &site, ZV_handle link, bool on)
{
    if (zvi::handle_class(link) != ZVI_HANDLE_BONDING_LINK || zvi::handle_subtype(link) != kLinkSubtypeUpi)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(link);
    Call c(site, chip);
    if (!c)
        return c.status;
    ZVI_efm_link_entry *l = link_of(c.m, link);
    if (!l)
        return zvi::raise(site, ZV_ERR_HANDLE);
    // Receive comes up first and goes down last, so the transmit side is never switched on before
    // the receive side is ready, nor left running after receive has stopped. If either step fails,
    // `state` keeps its old value and the caller gets that step's status.
    if (ZV_status s = on ? ZVI_EfmBondingRxLinkEnable(chip, l) : ZVI_EfmBondingTxLinkDisable(chip, l); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = on ? ZVI_EfmBondingTxLinkEnable(chip, l) : ZVI_EfmBondingRxLinkDisable(chip, l); ZV_ERROR_P(s))
        return s;
    l->state = on ? ZV_EFM_BONDING_LINK_ACTIVE : ZV_EFM_BONDING_LINK_DISABLED;
    return ZV_OK;
}

/* The groups' statistics table at commit. */
ZV_status ZVI_EfmBondingAllocateGroupStats(ZV_U32 chip, ZVI_efm_module &m)
{
    m.stats = chip_table(chip, ZVI_EFM_VBUS_STATS, m.max_groups * ZVI_EFM_STATS_BYTES, 64);
    if (!m.stats.host)
        return zvi::raise(zvi::Site{ZVI_SOURCE, "ZVI_EfmBondingAllocateGroupStats", __LINE__}, ZV_ERR_MEMORY_ALLOCATION);
    // The base is written only after the table exists and has been cleared, so the chip is never
    // pointed at a missing or unset table.
    return ta_set(chip, ZVI_EFM_TA_STATS, m.stats.bus);
}

} // namespace

extern "C" {

// The lookup behind every UPI-variant call. It wants the static slot, the registry slot and the
// initialised bit to agree, so a record that is still in init or has been uninstalled is treated
// as absent.
ZVI_efm_module *ZVI_EfmModule(ZV_U32 chip)
{
    ZVI_efm_module *m = chip < 4 ? upi_slot(chip) : nullptr;
    if (!m || zvi::find<zvi::slot::EfmBonding>(chip) != &m->head || !(m->initialised & 1))
        return nullptr;
    return m;
}

ZVI_efm_enet_module *ZVI_EfmEnetModule(ZV_U32 chip)
{
    ZVI_efm_enet_module *m = chip < 4 ? enet_slot(chip) : nullptr;
    if (!m || zvi::find<zvi::slot::EfmBondingEnet>(chip) != &m->head || !(m->initialised & 1))
        return nullptr;
    return m;
}

// Gives out a borrowed pointer: no reference is counted, and the matching release call only sets
// the caller's pointer to NULL. The pointer is valid until ZVI_EfmBondingRelease frees the module.
ZV_status ZVI_RegistryEfmBondingGet(ZVI_efm_module **record, ZV_U32 chip)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return module_check(chip, record);
}
void ZVI_RegistryEfmBondingRelease(ZVI_efm_module **record)
{
    if (record)
        *record = nullptr;
}
ZV_status ZVI_RegistryEfmBondingEnetGet(ZVI_efm_enet_module **record, ZV_U32 chip)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *record = ZVI_EfmEnetModule(chip);
    return *record ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
}
void ZVI_RegistryEfmBondingEnetRelease(ZVI_efm_enet_module **record)
{
    if (record)
        *record = nullptr;
}

/* ---- init ---------------------------------------------------------------------- */

ZV_status ZVI_EfmBondingModuleInit(ZV_U32 chip_word, void *configuration)
{
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (!zvi::ChipContext::of(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The chip can hold one bonding variant. The same variant twice is reported as already
    // initialised, the other variant as a resource conflict.
    if (zvi::find<zvi::slot::EfmBonding>(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED);
    if (zvi::find<zvi::slot::EfmBondingEnet>(chip))
        return ZVI_ERROR(ZV_ERR_RESOURCE_CONFLICT);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_EFM_FEATURE))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const auto *cfg = static_cast<const ZV_module_efm_bonding *>(configuration);
    // `seq_table_size` must be a power of two; the other three maxima only have to be non-zero.
    if (!cfg || cfg->max_groups == 0 || cfg->max_links == 0 || cfg->max_tx_sdu == 0 ||
        !power_of_two(cfg->seq_table_size))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = iw_background(chip); ZV_ERROR_P(s))
        return s;
    auto *m = static_cast<ZVI_efm_module *>(calloc(1, sizeof(ZVI_efm_module)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    m->chip = chip;
    m->max_groups = cfg->max_groups;
    m->max_links = cfg->max_links;
    m->seq_table_size = cfg->seq_table_size;
    m->rx_bkgnd_mode = cfg->rx_bkgnd_mode;
    m->timeout_enable = cfg->timeout_enable;
    m->timeout_period = cfg->timeout_period;
    m->max_tx_sdu = cfg->max_tx_sdu;
    // calloc left these at 0, which would name entry 0; -1 is what the list functions read as an
    // empty list. The request and FIFO fields below need their own "none" value for the same
    // reason.
    m->free_group_head = m->free_group_tail = -1;
    m->free_link_head = m->free_link_tail = -1;
    m->rx_request = m->timeout_request = ZVI_EFM_NONE;
    m->rx_fifo = ZVI_EFM_NONE;
    // The rest of the driver reaches this module through the function pointers in `head`, so they
    // are set before the record is installed in the registry.
    m->head.commit = ZVI_EfmBondingCommit;
    m->head.rx_fifos = ZVI_EfmBondingRxFifoAllocate;
    m->head.request = ZVI_EfmBondingRxTguAllocate;
    m->head.program = ZVI_EfmBondingRxTguInit;
    m->head.dispatch_event = ZVI_EfmBondingDispatchEvent;
    // The static slot is not set yet at this point, so a refused install only has to free the
    // record. Later failures go through `undo`, which has both slots to clear.
    if (ZV_status s = zvi::install<zvi::slot::EfmBonding>(ZVI_SITE, chip, &m->head); ZV_ERROR_P(s)) {
        upi_free(m);
        return s;
    }
    upi_slot(chip) = m;
    /* A failure from here uninstalls the record, so a corrected init can follow. */
    const auto undo = [&](ZV_status s) {
        (void)zvi::install<zvi::slot::EfmBonding>(ZVI_SITE, chip, nullptr);
        upi_slot(chip) = nullptr;
        upi_free(m);
        return s;
    };
    if (ZV_status s = ZVI_PsuMaxSduRegister(chip, cfg->max_tx_sdu); ZV_ERROR_P(s))
        return undo(s);
    ZVI_port_limit *limit = port_limit(chip, ZVI_EFM_PORT);
    if (!limit)
        return undo(ZVI_ERROR(ZV_ERR_ZDRV));
    // Copies the five configured transmit limits into consecutive words of the port's limit entry,
    // starting at ZVI_LIMIT_PKT_TX.
    for (ZV_U32 k = 0; k < 5; k++)
        limit->word[ZVI_LIMIT_PKT_TX + k] = cfg->pkt_limits[k];
    limit->word[ZVI_LIMIT_PKT_RX] = cfg->max_groups; /* one receive channel per group */
    // Set last, because ZVI_EfmModule ignores the record until then; no lookup can return a module
    // whose limits are still missing.
    m->initialised = 1;
    return ZV_OK;
}

// Follows the same course as the UPI init, with a separate error code for each limit. Both limit
// tables are looked up before the allocation and nothing after the install can fail, so no undo
// step is needed here.
ZV_status ZVI_EfmBondingOverEnetModuleInit(ZV_U32 chip_word, void *configuration)
{
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (!zvi::ChipContext::of(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (zvi::find<zvi::slot::EfmBondingEnet>(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED);
    if (zvi::find<zvi::slot::EfmBonding>(chip))
        return ZVI_ERROR(ZV_ERR_RESOURCE_CONFLICT);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_EFM_ENET_FEATURE))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const auto *cfg = static_cast<const ZV_module_efm_bonding_over_enet *>(configuration);
    if (!cfg)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (cfg->max_groups == 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MAX_GROUPS_CONFIG);
    if (cfg->max_links == 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MAX_LINKS_CONFIG);
    if (cfg->max_groups > 128)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MAX_GROUPS_CONFIG);
    // Groups and links share a budget of 288. The group maximum has been held to 128 above, so the
    // unsigned subtraction cannot wrap: 128 groups leave room for 160 links, and a single group
    // for 287.
    if (cfg->max_links > 288u - cfg->max_groups)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MAX_LINKS_CONFIG);
    if (cfg->max_links_per_group > ZVI_EFM_MAX_LINKS_PER_GROUP)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MAX_LINKS_PER_GROUP_CONFIG);
    if (!power_of_two(cfg->ras_table_size))
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MAX_RAS_TABLE_SIZE_CONFIG);
    if (ZV_status s = iw_background(chip); ZV_ERROR_P(s))
        return s;
    ZVI_port_limit *limit = port_limit(chip, ZVI_EFM_ENET_PORT);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!limit || !groups)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto *m = static_cast<ZVI_efm_enet_module *>(calloc(1, sizeof(ZVI_efm_enet_module)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    m->chip = chip;
    m->max_groups = cfg->max_groups;
    m->max_links = cfg->max_links;
    m->max_links_per_group = cfg->max_links_per_group;
    m->ras_table_size = cfg->ras_table_size;
    m->rx_bkgnd_mode = cfg->rx_bkgnd_mode;
    m->timeout_enable = cfg->timeout_enable;
    m->timeout_period = cfg->timeout_period;
    m->classes_per_group = ZVI_EFM_CLASSES;
    m->free_group_head = m->free_group_tail = -1;
    m->free_link_head = m->free_link_tail = -1;
    m->rx_request = m->timeout_request = ZVI_EFM_NONE;
    m->rx_fifo = ZVI_EFM_NONE;
    m->head.commit = ZVI_EfmBondingOverEnetCommit;
    m->head.rx_fifos = ZVI_EfmBondingOverEnetRxFifoAllocate;
    m->head.request = ZVI_EfmBondingOverEnetRxTguAllocate;
    m->head.program = ZVI_EfmBondingOverEnetRxTguInit;
    m->head.group_count = ZVI_EfmBondingGetNumOfGroups;
    m->head.device_of_group = ZVI_EfmBondingGetDevOfGroup;
    m->head.tx_binding = ZVI_EfmBIwTxBindingCreate;
    if (ZV_status s = zvi::install<zvi::slot::EfmBondingEnet>(ZVI_SITE, chip, &m->head); ZV_ERROR_P(s)) {
        free(m);
        return s;
    }
    enet_slot(chip) = m;
    for (ZV_U32 k = 0; k < 5; k++)
        limit->word[ZVI_LIMIT_PKT_TX + k] = cfg->pkt_limits[k];
    limit->word[ZVI_LIMIT_PKT_RX] = cfg->max_groups;
    // Replaces the first of the five configured limits just copied: each group needs one transmit
    // channel per class, so the count is derived from the group maximum. The port group entry
    // below gets the same number, and the two must stay equal.
    limit->word[ZVI_LIMIT_PKT_TX] = static_cast<ZV_U16>(ZVI_EFM_CLASSES * cfg->max_groups);
    groups[16].tx_channels = static_cast<ZV_U16>(ZVI_EFM_CLASSES * cfg->max_groups);
    m->initialised = 1;
    return ZV_OK;
}

/* ---- commit -------------------------------------------------------------------- */

ZV_status ZVI_EfmBondingCommit(ZV_U32 chip)
{
    if (!ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_efm_module *m = nullptr;
    if (ZV_status s = module_check(chip, &m); ZV_ERROR_P(s))
        return s;
    if (m->committed)
        return ZV_OK;
    /* multilink Frame Relay points the same thread-arbiter table bases (104,
       126, 127) at its own tables: a chip carries one of the two */
    if (zvi::find<zvi::slot::Mfr>(chip))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    m->groups = static_cast<ZVI_efm_group *>(calloc(m->max_groups, sizeof(ZVI_efm_group)));
    if (!m->groups)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    for (ZV_U32 n = 0; n < m->max_groups; n++) {
        ZVI_efm_group &g = m->groups[n];
        g.number = static_cast<ZV_U8>(n);
        g.handle = group_handle(chip, n);
        g.rx_channel = ZVI_EFM_NONE;
        /* The group's device record in the device table, not yet in use. */
        if (ZVI_registry_resource_entry *e = group_entry(chip, n)) {
            // The entry points at the group from commit on, but state 0 marks it as unused.
            // ZV_EfmBondingGroupCreate checks this pointer before it brings the entry into use.
            e->object = &g.tx_head;
            e->state = 0;
        }
        // Filled in ascending order, so the first groups created get numbers 0, 1, 2 and so on.
        // The link list below is filled the same way.
        list_put(m->free_group_head, m->free_group_tail, m->groups, static_cast<ZV_S32>(n));
    }
    if (ZV_status s = ZVI_EfmBondingTxCommit(chip, m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingRxCommit(chip, m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingAllocateGroupStats(chip, *m); ZV_ERROR_P(s))
        return s;
    m->links = static_cast<ZVI_efm_link_entry *>(calloc(m->max_links, sizeof(ZVI_efm_link_entry)));
    if (!m->links)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    for (ZV_U32 n = 0; n < m->max_links; n++)
        list_put(m->free_link_head, m->free_link_tail, m->links, static_cast<ZV_S32>(n));
    // Set only after every table exists, so the early return at the top can never skip an
    // unfinished commit.
    m->committed = 1;
    return ZV_OK;
}

/* ---- event dispatch (signal context: reads only) ------------------------------------ */

void ZVI_EfmBondingDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial, ZV_callback tx,
                                 ZV_callback rx, ZV_callback st)
{
    (void)serial;
    (void)tx;
    const ZVI_efm_module *m = ZVI_EfmModule(chip);
    if (!m)
        return;
    // The upper half of the second event word is the group number: 0x00030012 names group 3. Both
    // words are still passed to the callback unchanged.
    const ZV_U32 n = word1 >> 16;
    const auto call = [&](ZV_callback cb, ZV_U32 tag) {
        if (cb)
            reinterpret_cast<ZVI_event_fn>(cb)(tag, word0, word1);
    };
    /* The group number comes from the firmware: a tag is read only from a group of this module that holds
       a receive channel. Any other event (a free group, a number past the groups) still reaches the
       application, on the status callback with no tag. */
    const ZVI_efm_group *g = m->groups && n < m->max_groups ? &m->groups[n] : nullptr;
    if (!g || !g->in_use || g->rx_channel == ZVI_EFM_NONE)
        return call(st, 0xFFFFFFFFu);
    // Bit 15 of the first word selects the receive callback, otherwise the status callback is
    // used. Either may be NULL, in which case the event is dropped. The tag is the one stored with
    // the group's receive channel.
    call((word0 & 0x8000u) ? rx : st, g->rx_tag);
}

/* ---- groups -------------------------------------------------------------------- */

ZV_handle ZV_EfmBondingGroupCreate(ZV_U32 handle, const ZV_efm_bonding_group *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(handle);
    Call c(ZVI_SITE, chip);
    if (!c)
        return c.status;
    ZVI_efm_module *m = c.m;
    // A group cannot ask for timeouts unless the module was initialised with them enabled.
    if (config->timeout_mode == 1 && !m->timeout_enable)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_TIMEOUT_DISABLED);
    const ZV_S32 n = list_take(m->free_group_head, m->free_group_tail, m->groups);
    if (n < 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_NO_FREE_GROUP);
    ZVI_efm_group &g = m->groups[n];
    ZVI_registry_resource_entry *e = group_entry(chip, static_cast<ZV_U32>(n));
    const auto refuse = [&](ZV_status s) {
        list_put(m->free_group_head, m->free_group_tail, m->groups, n);
        return s;
    };
    // An entry that already holds a device record cannot serve the group, and one that does not
    // point at this group was changed after commit. In both cases the group number goes back on
    // the free list.
    if (e && (e->state & ZVI_DEVICE_STATE_RECORD))
        return refuse(ZVI_ERROR(ZV_ERR_DUPLICATE));
    if (!e || e->object != &g.tx_head)
        return refuse(ZVI_ERROR(ZV_ERR_ZDRV));
    // Marked before the transmit side runs and taken back if it fails, so a group that is on the
    // free list is never left marked in use.
    g.in_use = 1;
    if (ZV_status s = ZVI_EfmBondingTxGroupCreate(chip, m, static_cast<ZV_U32>(n)); ZV_ERROR_P(s)) {
        g.in_use = 0;
        return refuse(s);
    }
    /* In use: ZV_ChannelCreate finds the group through its entry. */
    g.tx_head.family = &ZVI_EfmBondingGroupFamily;
    e->state = ZVI_DEVICE_STATE_NEW;
    // The configuration is copied, so the caller's structure need not outlive the call.
    g.config = *config;
    g.link_count = 0;
    g.channels = 0;
    g.rx_channel = ZVI_EFM_NONE;
    g.rx_flags = 0;
    for (ZV_handle &l : g.links)
        l = ZVI_EFM_NONE;
    // Counters left by an earlier group with this number would otherwise show up in the new
    // group's totals.
    if (const uintptr_t block = group_stats_block(m->stats, static_cast<ZV_U32>(n)))
        (void)ZVI_memclr(block, ZVI_EFM_STATS_BYTES);
    return g.handle;
}

// Passes the change to the receive side first and, if that succeeds, to the transmit side. A
// command of 0 is accepted and changes nothing once the handle has been checked.
ZV_status ZV_EfmBondingGroupModify(ZV_handle group, ZV_U32 command, const void *data)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!data)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (command > ZV_EFM_BONDING_GROUP_MOD_FLAG)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    Call c(ZVI_SITE, zvi::handle_chip(group));
    if (!c)
        return c.status;
    ZVI_efm_group *g = group_of(c.m, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!(command & ZV_EFM_BONDING_GROUP_MOD_FLAG))
        return ZV_OK;
    if (ZV_status s = ZVI_EfmBondingRxGroupModify(c.m, g, command, data); ZV_ERROR_P(s))
        return s;
    return ZVI_EfmBondingTxGroupModify(c.m, g, command, data);
}

ZV_status ZV_EfmBondingGroupDelete(ZV_handle group)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(group);
    Call c(ZVI_SITE, chip);
    if (!c)
        return c.status;
    ZVI_efm_group *g = group_of(c.m, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Channels and links both refer to the group, so they must be gone before its number can be
    // given to a new one. A receive channel is tested on its own as well as through the channel
    // count.
    if (g->channels != 0 || g->rx_channel != ZVI_EFM_NONE)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_GROUP_CHANNELS_EXIST);
    if (g->link_count != 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_GROUP_LINKS_EXIST);
    // If the flush fails, the group stays in use with its handle still valid, and the delete can
    // be tried again.
    if (ZV_status s = ZVI_EfmBondingTxGroupFlush(chip, g); ZV_ERROR_P(s))
        return s;
    g->in_use = 0;
    if (ZVI_registry_resource_entry *e = group_entry(chip, g->number))
        e->state = 0;
    list_put(c.m->free_group_head, c.m->free_group_tail, c.m->groups, g->number);
    return ZV_OK;
}

ZV_status ZV_EfmBondingGroupStatistics(ZV_handle group, ZV_efm_bonding_group_stats *stats)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!stats)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    Call c(ZVI_SITE, zvi::handle_chip(group));
    if (!c)
        return c.status;
    ZVI_efm_group *g = group_of(c.m, group);
    const uintptr_t block = g ? group_stats_block(c.m->stats, g->number) : 0;
    if (!block)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The totals accumulate in the caller's record, which also serves as the memory of the last
    // reading. The caller has to zero it before the first call and pass the same record each time;
    // a fresh or mixed-up record breaks the wrap detection.
    group_totals(block, stats->counter);
    return ZV_OK;
}

ZV_status ZV_EfmBondingGroupStatisticsReset(ZV_handle group, ZV_efm_bonding_group_stats *stats)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    Call c(ZVI_SITE, zvi::handle_chip(group));
    if (!c)
        return c.status;
    ZVI_efm_group *g = group_of(c.m, group);
    const uintptr_t block = g ? group_stats_block(c.m->stats, g->number) : 0;
    if (!block)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The caller's record is zeroed along with the chip's block. If it kept its old values, the
    // next reading would be lower than the stored one and be counted as a wrap. The record may be
    // NULL here, unlike in the link version of this call.
    if (stats)
        memset(stats, 0, sizeof *stats);
    return ZVI_memclr(block, ZVI_EFM_STATS_BYTES);
}

/* ---- links --------------------------------------------------------------------- */

ZV_handle ZV_EfmBondingLinkAdd(ZV_handle group, ZV_handle device, const ZV_efm_bonding_link *config)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP || zvi::handle_subtype(group) != 14 ||
        zvi::handle_class(device) != ZVI_HANDLE_DEVICE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (zvi::handle_chip(group) != zvi::handle_chip(device))
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(group);
    Call c(ZVI_SITE, chip);
    if (!c)
        return c.status;
    ZVI_efm_module *m = c.m;
    ZVI_efm_group *g = group_of(m, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (g->link_count >= ZVI_EFM_MAX_LINKS_PER_GROUP)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_MAX_LINKS_EXCEEDED);
    /* The free link is taken before the member device is looked at; from
       here on every refusal puts it back at the tail of the free list. */
    const ZV_S32 n = list_take(m->free_link_head, m->free_link_tail, m->links);
    if (n < 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_NO_FREE_LINK);
    const auto refuse = [&](ZV_status s) {
        list_put(m->free_link_head, m->free_link_tail, m->links, n);
        return s;
    };
    ZVI_upi_pkt_device *d = member_of(device);
    if (!d)
        return refuse(ZVI_ERROR(ZV_ERR_DEVICE));
    // A device can belong to one link at a time; the mark is set at the end of this function and
    // cleared by ZV_EfmBondingLinkDelete.
    if (d->serial.hdlc.bonding_link)
        return refuse(ZVI_ERROR(ZV_ERR_EFM_BONDING_LINK_ALREADY_EXISTS));
    /* The port's queueing mode is checked before either side adds the link,
       so a refusal leaves no chip word to undo. */
    if (ZV_status s = slow_mode_check(chip, device); ZV_ERROR_P(s))
        return refuse(s);
    ZVI_efm_link_entry &l = m->links[n];
    l.group = group;
    l.device = device;
    // New links go at the end of the group. The handle is stored at this same index below, so
    // `g->links[l.position]` is always the link itself, a rule that deletion keeps up by moving
    // entries.
    l.position = g->link_count;
    l.link_flag = config->link_flag;
    l.rx_param = config->rx_param;
    l.tx_param = config->tx_param;
    l.state = config->state;
    if (ZV_status s = ZVI_EfmBondingRxLinkAdd(chip, m, g, &l); ZV_ERROR_P(s))
        return refuse(s);
    // If the transmit side refuses, the receive side is taken back before the entry returns to the
    // free list. The transmit status is the one reported, whatever the removal answers.
    if (ZV_status s = ZVI_EfmBondingTxLinkAdd(chip, m, g, &l); ZV_ERROR_P(s)) {
        (void)ZVI_EfmBondingRxLinkRemove(chip, m, g, &l, nullptr);
        return refuse(s);
    }
    const ZV_handle handle = link_handle(chip, static_cast<ZV_U32>(n));
    // The device is marked only once both sides hold the link. From here its flush and its rate
    // changes are routed to the bonding code through the two hooks.
    d->serial.hdlc.bonding_link = 1;
    d->serial.hdlc.link_word = handle;
    d->serial.hdlc.bonding_flush = ZVI_EfmBondingLinkFlush;
    d->part.rate_hook = member_rate_limit;
    g->links[g->link_count++] = handle;
    // link_of rejects the entry until this bit is set, so a half-built link cannot be reached
    // through a handle.
    l.in_use = 1;
    if (const uintptr_t block = member_stats(chip, device))
        (void)ZVI_memclr(block, ZVI_EFM_STATS_BYTES);
    return handle;
}

// Removes a link that has already been disabled: it closes the gap in the group's link array,
// takes the link off both chip sides, then releases the device and the entry.
ZV_status ZV_EfmBondingLinkDelete(ZV_handle link)
{
    if (zvi::handle_class(link) != ZVI_HANDLE_BONDING_LINK || zvi::handle_subtype(link) != kLinkSubtypeUpi)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(link);
    Call c(ZVI_SITE, chip);
    if (!c)
        return c.status;
    ZVI_efm_module *m = c.m;
    ZVI_efm_link_entry *l = link_of(m, link);
    ZVI_efm_group *g = l ? group_of(m, l->group) : nullptr;
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The result has three outcomes: an error status, 1 for disabled, and any other value for
    // still active. The receive channel query below is read the same way.
    const ZV_status disabled = ZVI_EfmBondingTxLinkIsDisabled(chip, l);
    if (ZV_ERROR_P(disabled))
        return disabled;
    if (disabled != 1)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_LINK_NOT_DISABLED);
    /* The group's receive channel counts as disabled only once the firmware
       has reported its receive side stopped: until then it may still be
       reassembling fragments from this link. */
    if (g->rx_channel != ZVI_EFM_NONE) {
        const ZV_status rx = ZVI_EfmBondingRxChannelIsDisabled(g->rx_channel);
        if (ZV_ERROR_P(rx))
            return rx;
        if (rx != 1)
            return ZVI_ERROR(ZV_ERR_EFM_BONDING_GROUP_RX_CHANNEL_ACTIVE);
    }
    /* The last link takes the freed position, so positions stay 0 .. count - 1. */
    const ZV_U32 last = g->link_count - 1u;
    ZVI_efm_link_entry *moved = nullptr;
    // With four links, deleting position 1 moves the link at position 3 into slot 1, clears slot 3
    // and leaves a count of 3. When the deleted link is itself the last one, nothing moves and
    // `moved` stays NULL.
    if (l->position != last) {
        moved = link_of(m, g->links[last]);
        if (moved) {
            moved->position = l->position;
            g->links[l->position] = g->links[last];
        }
    }
    g->links[last] = ZVI_EFM_NONE;
    g->link_count = static_cast<ZV_U8>(last);
    // The receive side also gets the link that changed place, whose `position` is already updated
    // by now. The transmit removal runs only if this succeeds, but the release of the device and
    // the entry below runs either way, so the handle is no longer valid even when an error is
    // returned.
    ZV_status s = ZVI_EfmBondingRxLinkRemove(chip, m, g, l, moved);
    if (!ZV_ERROR_P(s))
        s = ZVI_EfmBondingTxLinkRemove(chip, m, nullptr, l);
    if (ZVI_upi_pkt_device *d = member_of(l->device)) {
        d->serial.hdlc.bonding_link = 0;
        d->serial.hdlc.link_word = ZVI_EFM_NONE;
        d->serial.hdlc.bonding_flush = nullptr;
        d->part.rate_hook = nullptr;
    }
    if (const uintptr_t block = member_stats(chip, l->device))
        (void)ZVI_memclr(block, ZVI_EFM_STATS_BYTES);
    l->in_use = 0;
    // The pointer difference recovers the link's number, which the entry does not need to store.
    list_put(m->free_link_head, m->free_link_tail, m->links, static_cast<ZV_S32>(l - m->links));
    return s;
}

ZV_status ZV_EfmBondingLinkEnable(ZV_handle link) { return upi_link_switch(ZVI_SITE, link, true); }

ZV_status ZV_EfmBondingLinkDisable(ZV_handle link) { return upi_link_switch(ZVI_SITE, link, false); }

// Stops a link on behalf of its member device, which reaches it through the `bonding_flush` hook.
// It checks only the module, without the registry lock and state checks that Call makes for the
// public functions.
ZV_status ZVI_EfmBondingLinkFlush(ZV_handle link)
{
    const ZV_U32 chip = zvi::handle_chip(link);
    ZVI_efm_module *m = nullptr;
    if (ZV_status s = module_check(chip, &m); ZV_ERROR_P(s))
        return s;
    ZVI_efm_link_entry *l = link_of(m, link);
    if (!l)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    /* A held descriptor the transmit side had to drop (ZV_ERR_ZDRV) still
       leaves the link stopped: the flush goes on and reports it at the end. */
    const ZV_status tx = ZVI_EfmBondingTxLinkFlush(link);
    if (ZV_ERROR_P(tx) && tx != ZV_STATUS_OF(ZV_ERR_ZDRV))
        return tx;
    if (ZV_status s = ZVI_EfmBondingRxLinkDisable(chip, l); ZV_ERROR_P(s))
        return s;
    l->state = ZV_EFM_BONDING_LINK_DISABLED;
    // Returns the transmit result, so a dropped descriptor is still reported although the link is
    // now recorded as disabled.
    return tx;
}

ZV_status ZV_EfmBondingLinkModify(ZV_handle link, ZV_U32 command, const ZV_efm_bonding_link *config)
{
    if (zvi::handle_class(link) != ZVI_HANDLE_BONDING_LINK || zvi::handle_subtype(link) != kLinkSubtypeUpi)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The command is a mask of three bits, so anything above 7 holds an unknown one. A command of
    // 0 passes and changes nothing.
    if (command > 7)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    const ZV_U32 chip = zvi::handle_chip(link);
    Call c(ZVI_SITE, chip);
    if (!c)
        return c.status;
    ZVI_efm_link_entry *l = link_of(c.m, link);
    if (!l)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    /* Each side changes its direction from the old state, so the state is set after both. */
    if (command & (ZV_EFM_BONDING_LINK_MOD_FLAG | ZV_EFM_BONDING_LINK_MOD_STATE))
        if (ZV_status s = ZVI_EfmBondingRxLinkModify(chip, c.m, l, command, config); ZV_ERROR_P(s))
            return s;
    // If this fails after the receive side has changed, `state` is not updated and still shows the
    // value from before the call.
    if (command & 7)
        if (ZV_status s = ZVI_EfmBondingTxLinkModify(chip, c.m, l, command, config); ZV_ERROR_P(s))
            return s;
    if (command & ZV_EFM_BONDING_LINK_MOD_STATE)
        l->state = config->state;
    return ZV_OK;
}

ZV_status ZV_EfmBondingLinkStatistics(ZV_handle link, ZV_efm_bonding_upi_link_stats *stats)
{
    if (zvi::handle_class(link) != ZVI_HANDLE_BONDING_LINK || zvi::handle_subtype(link) != kLinkSubtypeUpi)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!stats)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    const ZV_U32 chip = zvi::handle_chip(link);
    Call c(ZVI_SITE, chip);
    if (!c)
        return c.status;
    ZVI_efm_link_entry *l = link_of(c.m, link);
    const uintptr_t block = l ? member_stats(chip, l->device) : 0;
    if (!block)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Pairs of counter index and byte offset, as in group_totals, but for the member's HDLC
    // statistics entry, which has its own layout and thirteen counters. They are extended in the
    // caller's record, so the same rules on zeroing and reusing it apply.
    static constexpr ZV_U8 k32[][2] = {{0, 20}, {1, 24}, {2, 28}, {11, 56}, {12, 60}};
    static constexpr ZV_U8 k16[][2] = {{3, 2}, {4, 6}, {5, 8}, {6, 10}, {7, 14}, {8, 12}, {9, 18}, {10, 16}};
    for (const auto &r : k32)
        extend32(stats->counter[r[0]], zvl_be_load32(block + r[1]));
    for (const auto &r : k16)
        extend16(stats->counter[r[0]], zvl_be_load16(block + r[1]));
    return ZV_OK;
}

ZV_status ZV_EfmBondingLinkStatisticsReset(ZV_handle link, ZV_efm_bonding_upi_link_stats *stats)
{
    if (zvi::handle_class(link) != ZVI_HANDLE_BONDING_LINK || zvi::handle_subtype(link) != kLinkSubtypeUpi)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!stats)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    const ZV_U32 chip = zvi::handle_chip(link);
    Call c(ZVI_SITE, chip);
    if (!c)
        return c.status;
    ZVI_efm_link_entry *l = link_of(c.m, link);
    const uintptr_t block = l ? member_stats(chip, l->device) : 0;
    if (!block)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Zeroed for the same reason as in the group reset: stored values above the cleared counts
    // would be taken for a wrap. This happens before the chip is touched, so the record is empty
    // even if a later step fails.
    memset(stats, 0, sizeof *stats);
    // With the flag off nothing has to be paused, and the block is cleared directly.
    if (!l->link_flag)
        return ZVI_memclr(block, ZVI_EFM_STATS_BYTES);
    /* The firmware counts while the link flag is set: switch it off around the clear. */
    ZV_efm_bonding_link flag{};
    // Switches the flag on the transmit side, then on the receive side, and stops at the first
    // failure. Only the flag command is given, so the other fields of the zeroed configuration are
    // not meant to be applied.
    const auto set_flag = [&](ZV_U8 v) -> ZV_status {
        flag.link_flag = v;
        if (ZV_status s = ZVI_EfmBondingTxLinkModify(chip, c.m, l, ZV_EFM_BONDING_LINK_MOD_FLAG, &flag); ZV_ERROR_P(s))
            return s;
        return ZVI_EfmBondingRxLinkModify(chip, c.m, l, ZV_EFM_BONDING_LINK_MOD_FLAG, &flag);
    };
    if (ZV_status s = set_flag(0); ZV_ERROR_P(s))
        return s;
    (void)ZVL_Delay(kStatsResetDelayUs);
    (void)ZVI_memclr(block, ZVI_EFM_STATS_BYTES);
    return set_flag(1);
}

/* ---- release ------------------------------------------------------------------- */

void ZVI_EfmBondingRelease(ZV_U32 chip)
{
    if (chip >= 4)
        return;
    if (ZVI_efm_module *m = upi_slot(chip)) {
        if (zvi::find<zvi::slot::EfmBonding>(chip) == &m->head)
            (void)zvi::install<zvi::slot::EfmBonding>(ZVI_SITE, chip, nullptr);
        upi_free(m);
        upi_slot(chip) = nullptr;
    }
    enet_release(chip);
}

} // extern "C"
