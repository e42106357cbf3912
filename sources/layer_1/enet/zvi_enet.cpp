/*
 * Ethernet ports and devices (see zvi_enet.h).
 *
 * Invariants:
 *  1. A failed port create leaves the entry as it found it: the record it
 *     attached (and the image its hardware half made) is freed and the
 *     port's packet limits restored, so the identifier can be created again.
 *  2. A failed device create gives back the transmit channels it took from
 *     the port budget and the port group's running total, and leaves the
 *     port's class-device and G.999 words as they were.
 *  3. An empty hardware slot answers ZV_ERR_ZDRV wherever it is called.
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet"
#include "layer_1/enet/zvi_enet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/hash/zvi_hash_table.h"
#include "core/features/zvi_limits.h"
#include "core/host_io/zvi_sw_queue.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_services.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_enet_mac.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_xgi.h"
#include "hardware/zelvane3/zvi_hw_zelwire.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/enet/zvi_enet_calls.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"

namespace pkt = zvi::enet::pkt; /* the packet channels' services (zvi_enet_packet_calls.h) */

namespace {

using CM = ZVI_channel_service_ops;

constexpr ZV_U32 kFeatureCes = 126;
constexpr ZV_U32 kFeatureDps172 = 172;
constexpr ZV_U32 kFeatureG999 = 243;
// Read in ZVI_EthernetFinalCommit; a nonzero value for either capability is enough to run the XGI
// final commit.
constexpr ZV_U32 kCapXgi0 = 36;
constexpr ZV_U32 kCapXgi1 = 37;
constexpr ZV_U32 kFastMaxTx = 16;      /* transmit channels of a device on a fast port */
// Used scaled in the L2PI port commit: times 8 (128) for the group commit and divided by 4 (4) for
// the G.999 ATM mirror. A change here moves both.
constexpr ZV_U32 kEnetTaBase = 16;     /* thread-arbiter base register of Ethernet ports */
constexpr ZV_U32 kHashBytes = 65536;   /* a device's receive hash table */
// 65536 / 16 gives 4096 entries. receive_hash passes this count both to allocate and to release,
// so the two calls must keep using the same constant.
constexpr ZV_U32 kHashEntries = kHashBytes / 16;
constexpr ZV_U32 kVbusHash = 21;
constexpr ZV_U32 kVbusFtd = 14;
constexpr ZV_U32 kVbusBd = 15;
// Indexed by the port's flow mode in fill_device, which does no range check of its own;
// device_create refuses modes above 3 before calling it.
constexpr ZV_U8 kEnetDevFlowmode[4] = {0, 1, 2, 3};

// Tests that the registry reports a global lock pointer. It is a precondition check for the entry
// points below, which raise ZV_ERR_ZDRV when the pointer is null.
bool lock_held() { return ZVI_RegistryGlobalLockGet() != nullptr; }

// Mode 2 is the fast mode, limited to kFastMaxTx channels per device, and mode 3 the hierarchical
// one. Both create their devices through pkt::hs_device_create, while modes 0 and 1 go through the
// port's hardware hook.
bool fast_or_hier(ZV_U32 flow) { return flow == 2 || flow == 3; }

ZVI_enet_port_record *record_of(ZVI_registry_resource_entry *e) { return zvi::entry_record<zvi::slot::EnetPort>(e); }

ZVI_port_group *port_group(ZV_U32 chip, ZV_U32 port)
{
    // A port reaches its group in two steps: ZVI_pg_pkt maps the port to a group number, and that
    // number indexes the chip's group table.
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    // The order of the tests matters: the port is bounded before it indexes ZVI_pg_pkt, and the
    // group number read there is bounded before it indexes the group table.
    if (!groups || port >= ZVI_PORT_LIMIT_HOLDERS || ZVI_pg_pkt[port] >= ZVI_PORT_GROUPS)
        return nullptr;
    return &groups[ZVI_pg_pkt[port]];
}

ZVI_port_limit *port_limit(ZV_U32 chip, ZV_U32 port)
{
    // Null means the chip has no limit table or the port lies beyond it. Port create then carries
    // on without limits, while a G.999 device create refuses.
    ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    return limits && port < ZVI_PORT_LIMIT_HOLDERS ? &limits[port] : nullptr;
}

// Zero means the feature is unavailable; the callers here turn that into
// ZV_ERR_DPS_FEATURE_UNAVAILABLE.
ZV_U32 dps(ZV_U32 chip, ZV_U32 feature) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, feature); }

// Picks between two hardware paths in port commit, device commit and the channel receive lookup.
// The three must agree, because the receive lookup reads the queue of the path the commits set up.
bool l2pi_used(ZV_U32 chip) { return zvi::module_value<&CM::l2pi_used>(0, chip) != 0; }

/* Frees a port record and what its hardware half hung on it. */
void free_port_record(ZVI_registry_resource_entry *e)
{
    ZVI_enet_port_record *r = record_of(e);
    if (!r)
        return;
    // Both pointers may still be null when the create failed before its hardware half ran. free
    // accepts null, and the record was cleared when it was allocated.
    free(r->image);
    free(r->xgi);
    free(r);
    // Port create takes a non-null object for an existing port, so clearing it here is what lets
    // the same identifier be created again.
    e->object = nullptr;
    e->word0 = 0;
}

/* The port create after its record is attached (steps 4 to 13). */
ZV_status port_create_steps(const zvi::Site &site, ZV_U32 chip, ZV_U32 id, const ZV_port_enet &cfg,
                            ZVI_enet_port_record &r, ZVI_port_limit *limit)
{
    // The flowmode word carries the mode in its masked bits and options such as
    // ZV_ENET_FLOW_DPS_172 outside them, so the options are tested on cfg.flowmode and not on
    // flow.
    const ZV_U8 flow = cfg.flowmode & ZV_ENET_FLOWMODE_MASK;
    r.head.flow_mode = flow;
    if (ZV_status s = ZVI_HwEnetFlowmodeCheck(flow); ZV_ERROR_P(s))
        return s;
    // In the other flow modes the DPS 172 option bit has no effect and raises no error, unlike the
    // CES shaping bit below, which is refused there.
    if (fast_or_hier(flow)) {
        r.dps_172 = 0;
        if (cfg.flowmode & ZV_ENET_FLOW_DPS_172) {
            if (!dps(chip, kFeatureDps172))
                return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
            r.dps_172 = 1;
        }
    }
    r.ces_shaping = 0;
    // The mode is tested before the feature, so a port in mode 0 or 1 gets the flow-mode error
    // even where the feature is missing as well.
    if (cfg.flowmode & ZV_ENET_FLOW_CES_SHAPING) {
        if (!fast_or_hier(flow))
            return zvi::raise(site, ZV_ERR_CES_SHAPING_FAST_OR_HIERARCHICAL_FLOWMODE_ONLY);
        if (!dps(chip, kFeatureCes))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        r.ces_shaping = 1;
    }
    // Needed for a hierarchical port and also for a fast port with CES shaping; a plain fast port
    // skips it.
    if (flow == 3 || r.ces_shaping)
        if (ZV_status s = ZVI_HwFmuFtdBdBusSet(chip); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_HwEnetSedCheck(chip, id,
                                      static_cast<ZV_U32>(cfg.interface_mode & ZV_ENET_INTERFACE_MODE_MASK));
        ZV_ERROR_P(s))
        return s;
    r.iw_bkgnd = cfg.iw_bkgnd;
    // The five packet limits are copied in declaration order starting at max_tx_channels, so the
    // order of those fields and of the ZVI_LIMIT_PKT words must stay in step. They are written
    // before the hardware create, which is why the caller saves the old values first.
    if (limit) {
        const ZV_U16 *pkt = &cfg.pkt_limits.max_tx_channels;
        for (ZV_U32 k = 0; k < 5; k++)
            limit->word[ZVI_LIMIT_PKT_TX + k] = pkt[k];
    }
    // Marks the record as an Ethernet port. fill_device copies the mark into each device, and
    // ZVI_EnetTqFifoAlloc skips devices that lack it.
    r.port_kind = ZVI_ENET_PORT_KIND;
    if (fast_or_hier(flow))
        if (ZV_status s = ZVI_FbpBusCheck(chip); ZV_ERROR_P(s))
            return s;
    r.port_ops.modify = ZVI_EnetPortModify;
    // The head points at a table inside the same record, so the record must stay at its address
    // for as long as the port exists.
    r.head.ops = &r.port_ops;
    // The pool of transmit channels that device creates draw from: each one subtracts its share,
    // and Taken::give_back adds it back after a refusal.
    r.tx_budget = cfg.pkt_limits.max_tx_channels;
    // Identifiers from ZVI_PORT_XGI_FIRST on go to the XGI hardware half and lower ones to the MAC
    // half. No statement in this function sets r.hw, so the code below tests each hook for null
    // before calling it.
    if (id >= ZVI_PORT_XGI_FIRST) {
        if (ZV_status s = ZVI_HwXgiPortCreate(chip, id, &cfg, &r); ZV_ERROR_P(s))
            return s;
    } else if (ZV_status s = ZVI_HwEnetPortCreate(chip, id, &cfg, &r);
               ZV_ERROR_P(s)) {
        return s;
    }
    // Runs last, so a port refused by an earlier step has not asked for the background task.
    if (r.iw_bkgnd == 1)
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_bkgnd_task_enable>(
                zvi::unconfigured(ZVI_SITE, "ZVI_IwBkgndTaskEnable", ZV_ERR_ZDRV), chip);
            ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

} // namespace

extern "C" {

/* ---- ports -------------------------------------------------------------- */

ZV_handle ZVI_EnetPortCreate(ZV_U32 chip, ZV_U32 id, void *config, ZVI_registry_resource_entry *entry)
{
    const zvi::Site site = ZVI_SITE;
    // Success returns a port handle and failure returns a status in the same type, so callers must
    // test the result with ZV_ERROR_P before using it as a handle. The entry must not be null: it
    // is read without a test.
    if (!lock_held())
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Either sign of an existing port is enough to refuse. The return comes before anything is
    // attached, so the port that is already there stays as it was.
    if (entry->object || (entry->state & ZVI_ENET_PORT_CREATED))
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_port_enet &cfg = *static_cast<const ZV_port_enet *>(config);
    // Runs before the record is allocated, so a conflict needs no undo.
    if (ZV_status s = ZVI_HwEnetCheckPortConflicts(chip, id,
                                      static_cast<ZV_U32>(cfg.interface_mode & ZV_ENET_INTERFACE_MODE_MASK));
        ZV_ERROR_P(s))
        return s;
    auto *r = static_cast<ZVI_enet_port_record *>(ZVI_dirty_malloc(sizeof(ZVI_enet_port_record)));
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The allocation comes uncleared. The steps rely on zeroes: unset hooks must read as null, and
    // image and xgi must be null if the record is freed early.
    std::memset(r, 0, sizeof *r);
    entry->object = r;
    // Keeps the low 32 bits of the record's address beside the pointer; free_port_record clears
    // the two together.
    entry->word0 = static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(r));

    ZVI_port_limit *limit = port_limit(chip, id);
    // A copy by value of the whole limit entry, taken before port_create_steps overwrites its
    // packet words. A port without an entry gets a blank copy that is not written back.
    const ZVI_port_limit saved = limit ? *limit : ZVI_port_limit{};
    // The steps return at the first failure without cleaning up after themselves; the whole undo
    // sits here, so a step added there needs its undo here if it changes anything besides the
    // record and the limits.
    if (ZV_status s = port_create_steps(site, chip, id, cfg, *r, limit); ZV_ERROR_P(s)) {
        if (limit)
            *limit = saved;
        free_port_record(entry);
        return s;
    }
    // Set once every step has succeeded. Modify, enable and disable refuse an entry without this
    // bit, so a port under construction cannot be used through them.
    entry->state |= ZVI_ENET_PORT_CREATED;
    return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_ENET, chip, id);
}

ZV_status ZVI_EnetPortModify(ZV_U32 chip, ZV_U32 id, ZVI_registry_resource_entry *entry, ZV_U32 mask, void *config)
{
    // Installed as the port's modify operation by port create. It applies the masked change
    // through the hardware hook and then commits the port at once, so the caller needs no separate
    // commit.
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (!entry || !entry->object || !(entry->state & ZVI_ENET_PORT_CREATED))
        return zvi::raise(site, ZV_ERR_PORT);
    ZVI_enet_port_record *r = record_of(entry);
    if (!r->hw.port_modify)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // A refusal here returns before the commit hook runs, so a rejected change does not trigger a
    // port commit.
    if (ZV_status s = r->hw.port_modify(chip, id, r, mask, static_cast<const ZV_port_enet *>(config)); ZV_ERROR_P(s))
        return s;
    if (!r->hw.port_commit)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const uintptr_t window = zvi::ChipContext::of(chip).window();
    // The hook takes the port's offset from the first Ethernet port, not the identifier. The last
    // argument is 1 on this path, while the chip-wide port commits pass 0.
    return r->hw.port_commit(chip, window, r, id - ZVI_PORT_ENET_FIRST, 1);
}

} // extern "C"

namespace {

template <bool Enable> ZV_status port_switch(const zvi::Site &site, ZV_handle port, ZV_U32 direction)
{
    // Shared body of enable and disable. Direction 0 is receive, 1 is transmit and 2 is both.
    const ZV_U32 chip = zvi::handle_chip(port);
    const ZV_U32 id = zvi::handle_index(port);
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, id);
    if (!e || !e->object)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!(e->state & ZVI_ENET_PORT_CREATED))
        return zvi::raise(site, ZV_ERR_PORT);
    ZVI_enet_port_record *r = record_of(e);
    // The hardware is switched before the state changes, so after an error the entry and the
    // record still describe the port as it was.
    const ZV_status s = Enable ? ZVI_HwEnetPortEnable(port, direction, r) : ZVI_HwEnetPortDisable(port, direction, r);
    if (ZV_ERROR_P(s))
        return s;
    // Direction 2 satisfies both tests and collects both bits. A value outside 0 to 2 collects
    // none, which leaves the state word unchanged.
    ZV_U32 bits = 0;
    if (direction == 1 || direction == 2)
        bits |= ZVI_ENET_PORT_TX_ENABLED;
    if (direction == 0 || direction == 2)
        bits |= ZVI_ENET_PORT_RX_ENABLED;
    if (Enable)
        e->state |= bits;
    else
        e->state &= ~bits;
    // Both fields are derived from the whole state word and not from the direction. On a port
    // enabled both ways, a disable with direction 1 leaves rx_enabled at 1 and sets tx_enabled to
    // 0.
    r->rx_enabled = (e->state & ZVI_ENET_PORT_RX_ENABLED) ? 1 : 0;
    r->tx_enabled = (e->state & ZVI_ENET_PORT_TX_ENABLED) ? 1 : 0;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_EnetPortEnable(ZV_handle port, ZV_U32 direction) { return port_switch<true>(ZVI_SITE, port, direction); }
ZV_status ZVI_EnetPortDisable(ZV_handle port, ZV_U32 direction)
{
    return port_switch<false>(ZVI_SITE, port, direction);
}

ZV_status ZVI_EnetPortCommit(ZV_U32 chip, ZV_U32 id, ZV_U32 flag)
{
    // Commits one port through its hardware hook and passes the caller's flag on unchanged. A
    // missing port is an error here, so ZVI_PortCommitEnet skips empty identifiers before it
    // calls.
    const zvi::Site site = ZVI_SITE;
    ZVI_enet_port_record *r = zvi::enet::port_record(chip, id);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!r->hw.port_commit)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const uintptr_t window = zvi::ChipContext::of(chip).window();
    /* No high-speed interface follows on this chip. */
    return r->hw.port_commit(chip, window, r, id - ZVI_PORT_ENET_FIRST, flag);
}

} // extern "C"

namespace {

ZV_status ZVI_EnetPortCommit_SolutionL2pi(ZV_U32 chip)
{
    // With the L2PI the Ethernet ports share one group commit: this counts the agents, commits the
    // group once with chip-wide options, then commits the ports one by one.
    const zvi::Site site{ZVI_SOURCE, "ZVI_EnetPortCommit_SolutionL2pi", static_cast<ZV_U32>(__LINE__)};
    if (!lock_held())
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U16 first = 0, second = 0;
    if (ZV_status s = ZVI_Limits(chip, 0, &first); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_Limits(chip, 1, &second); ZV_ERROR_P(s))
        return s;
    // Called once with 0 in place of a port identifier; the path without the L2PI calls it for
    // each port instead. It runs before the group's device count is read below.
    if (ZV_status s = ZVI_HwEnetPortPgPhyAlloc(chip, 0); ZV_ERROR_P(s))
        return s;
    // The group of the first Ethernet port stands for all the Ethernet ports in this commit.
    ZVI_port_group *pg = port_group(chip, ZVI_PORT_ENET_FIRST);
    if (!pg)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Transmit and receive counts start from the plain devices and grow by different class totals.
    // With 3 devices, class_phys 4 and g999_classes 2, tx becomes 7 and rx 5; without a class
    // table both stay at 3.
    const ZV_U32 c = pg->devices;
    ZV_U32 tx = c, rx = c;
    if (const ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(chip)) {
        tx = c + t->class_phys;
        rx = c + t->g999_classes;
    }
    // With no device or class in either direction, neither the group commit nor the port commit
    // hooks run.
    if (tx == 0 && rx == 0)
        return ZV_OK;
    // One past the last identifier to visit. Both limits are added together, and the result is
    // clamped so that the loops do not run beyond the last XGI port.
    const ZV_U32 last = std::min<ZV_U32>(ZVI_PORT_ENET_FIRST + first + second, ZVI_PORT_XGI_LAST + 1);
    // These two options apply to the whole group commit, so a single port with shaping, DPS 172,
    // CES shaping or G.999 switches the option on for all.
    ZV_U32 shaping = 0, g999 = 0;
    for (ZV_U32 id = ZVI_PORT_ENET_FIRST; id < last; id++)
        if (const ZVI_enet_port_record *r = zvi::enet::port_record(chip, id)) {
            shaping |= (r->shaping_sum || r->dps_172 || r->ces_shaping) ? 1u : 0u;
            g999 |= r->g999 ? 1u : 0u;
        }
    if (ZV_status s = pkt::l2pi_port_commit(chip, pg, ZV_U32{2}, ZV_U32{2},
                                      tx, rx, kEnetTaBase * 8, shaping, g999);
        ZV_ERROR_P(s))
        return s;
    /* With G.999 ATM the ATM port group of the Ethernet ports reaches the
       same transmit-side tables. */
    if (g999 && tx > 0)
        if (ZV_status s = pkt::g999_atm_mirror(chip, pg, kEnetTaBase / 4u); ZV_ERROR_P(s))
            return s;
    const uintptr_t window = zvi::ChipContext::of(chip).window();
    // The ports follow the group commit. A failing port ends the loop, and the ports before it
    // have already been committed.
    for (ZV_U32 id = ZVI_PORT_ENET_FIRST; id < last; id++) {
        ZVI_enet_port_record *r = zvi::enet::port_record(chip, id);
        if (!r)
            continue;
        if (!r->hw.port_commit)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = r->hw.port_commit(chip, window, r, id - ZVI_PORT_ENET_FIRST, 0); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_PortCommitEnet(ZV_U32 chip)
{
    // The L2PI path does its own counting and PHY allocation, so it replaces the loop below
    // entirely.
    if (l2pi_used(chip))
        return ZVI_EnetPortCommit_SolutionL2pi(chip);
    ZV_U16 count = 0;
    if (ZV_status s = ZVI_Limits(chip, 0, &count); ZV_ERROR_P(s))
        return s;
    const ZV_U32 last = std::min<ZV_U32>(ZVI_PORT_ENET_FIRST + count, ZVI_PORT_XGI_LAST + 1);
    for (ZV_U32 id = ZVI_PORT_ENET_FIRST; id < last; id++) {
        /* Identifiers without a port have nothing to commit. */
        if (!zvi::enet::port_record(chip, id))
            continue;
        // The PHY allocation comes before the commit of the same port, and the loop finishes one
        // port before it starts the next.
        if (ZV_status s = ZVI_HwEnetPortPgPhyAlloc(chip, id); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_EnetPortCommit(chip, id, 0); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_EthernetFinalCommit(ZV_U32 chip)
{
    // Collects whether any MAC port has a record. XGI ports lie outside this range and are handled
    // by capability further down.
    bool mac_ports = false;
    for (ZV_U32 id = ZVI_PORT_ENET_FIRST; id <= ZVI_PORT_ENET_LAST; id++)
        mac_ports |= zvi::enet::port_record(chip, id) != nullptr;
    /* The MAC final update visits the MAC ports with a record: none, nothing to do. */
    if (mac_ports)
        if (ZV_status s = ZVI_HwZelwireCommitFinal(chip);
            ZV_ERROR_P(s))
            return s;
    // Unlike the MAC update above, the XGI update depends on what the chip can do and not on
    // whether an XGI port was created.
    ZV_U32 xgi0 = 0, xgi1 = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, kCapXgi0, &xgi0); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CapabilityRead(chip, kCapXgi1, &xgi1); ZV_ERROR_P(s))
        return s;
    if (xgi0 || xgi1)
        return ZVI_HwXgiCommitFinal(chip);
    return ZV_OK;
}

ZV_U32 ZVI_EnetPortModeGet(ZV_U32 chip, ZV_U32 id, ZV_U32 *gigabit, ZV_U32 *mode13, ZV_U32 *interface_mode,
                           ZV_U32 *iw_bkgnd)
{
    // Returns 1 with the outputs filled, or 0 with every output left untouched, so a caller must
    // check the result before reading them. Any output pointer may be null.
    if (!lock_held()) {
        (void)ZVI_ERROR(ZV_ERR_ZDRV);
        return 0;
    }
    const ZVI_enet_port_record *r = zvi::port_record<ZVI_enet_port_record>(chip, id);
    // The range is checked as well as the record, because the lookup itself is not limited to
    // Ethernet identifiers here.
    if (!r || id < ZVI_PORT_ENET_FIRST || id > ZVI_PORT_XGI_LAST)
        return 0;
    const ZV_U32 m = r->interface_mode;
    // ZVI_ENET_LISTED_MODES is a bit mask indexed by mode number. The m < 32 test must come first,
    // since shifting a 32-bit value by 32 or more is undefined.
    if (gigabit)
        *gigabit = (m < 32 && ((ZVI_ENET_LISTED_MODES >> m) & 1u)) ? 1 : 0;
    if (mode13)
        *mode13 = m == 13 ? 1 : 0;
    if (interface_mode)
        *interface_mode = m;
    if (iw_bkgnd)
        *iw_bkgnd = r->iw_bkgnd;
    return 1;
}

ZV_status ZVI_EnetTqFifoAlloc(ZVI_alloc_context *a)
{
    // Gives four transmit-queue FIFOs to each created device that needs port FIFOs, and records
    // them in the device for its later flush.
    const zvi::ChipContext c = zvi::ChipContext::of(a->chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 id = ZVI_PORT_ENET_FIRST; id < ZVI_PORT_ENET_FIRST + ZVI_HwEnetMaxNumGet(); id++) {
        // Device numbers run from ZVI_PORT_ENET_FIRST like port identifiers, so the offset is
        // removed before the registry index is formed.
        const ZVI_registry_resource_entry &e = c.entry(ZVI_ENET_DEVICE_ENTRY_FIRST + id - ZVI_PORT_ENET_FIRST);
        ZVI_device_record *d = zvi::entry_record<zvi::slot::Device>(e);
        ZVI_enet_device_record *r = zvi::device_record<ZVI_enet_device_record>(d);
        /* A G.999 device is an Ethernet device with its G.999 word set: on a
           fast or hierarchical port its transmit queues are its FMU flow
           device's, like any Ethernet device's, and it takes no port FIFOs
           (odd ports have none, and from port 24 on they lie beyond the
           ZMM's FIFOs). */
        const bool ethernet = d && (d->type == ZVI_DEV_ENET || d->type == ZVI_DEV_G999);
        // The null test of d must stand before the reads through r and d, since r is derived from
        // the same pointer. An Ethernet device in mode 1 passes and gets FIFOs, while one in mode
        // 0, 2 or 3 is skipped.
        if (!(e.state & 1u) || !d || r->enet.port_kind != ZVI_ENET_PORT_KIND || d->flow_mode == 0 ||
            d->type == ZVI_DEV_CLASS || (ethernet && fast_or_hier(d->flow_mode)))
            continue;
        ZV_U32 fifo = 0;
        if (ZV_status s = ZVI_HwEnetFifoStartGet(id, &fifo); ZV_ERROR_P(s))
            return s;
        const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(a->chip), kVbusFtd);
        // The four FIFOs are consecutive: a start of 8 takes 8, 9, 10 and 11. The start is stored
        // in the device after all four succeed, so a failure part-way leaves tq_fifo unset by this
        // call.
        for (ZV_U32 k = 0; k < 4; k++)
            if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, fifo + k, 0, 0, 0, 0xFFFF, 2, 0); ZV_ERROR_P(s))
                return s;
        /* The device's flush empties these, and only these. */
        r->tq_fifo = fifo;
        // Stored as bus + 1, so bus 0 is kept as 1 and differs from the 0 of a cleared record.
        // Code that reads the field must subtract the 1.
        r->tq_fifo_bus = static_cast<ZV_U8>(bus + 1);
    }
    return ZV_OK;
}

/* ---- devices ------------------------------------------------------------ */

} // extern "C"

namespace {

/* The Ethernet fields of a new device (the record was cleared by its owner). */
void fill_device(ZVI_enet_device_record &r, ZV_U32 chip, ZV_handle port, const ZV_device_enet &cfg,
                 const ZVI_enet_port_record &p, ZV_U32 first_tx, bool g999)
{
    ZVI_device_record &d = r.head;
    ZVI_enet_device &e = r.enet;
    d.port = port;
    e.chip = chip;
    e.port_kind = p.port_kind;
    e.iw_bkgnd = p.iw_bkgnd;
    // The port's mode must be 0 to 3 here; device_create checks this before the call.
    d.flow_mode = kEnetDevFlowmode[p.head.flow_mode];
    e.tx_channels = e.tx_channels2 = cfg.tx_channels;
    /* A hierarchical device's channels over software-mode groups run on
       software transmit queues: as many as it has transmit channels. */
    d.sw_tq_count = d.flow_mode == 3 ? cfg.tx_channels : 0;
    e.first_tx = first_tx;
    // The none value, not 0, stands for a missing channel. Enable refuses the receive direction
    // while it is there, and the commits skip the receive entry.
    e.rx_channel = ZVI_ENET_NONE32;
    e.channel2 = ZVI_ENET_NONE32;
    e.max_sdu = cfg.max_sdu;
    r.pb_buffers = cfg.max_sdu; /* a frame on the L2PI PB path is one data unit of the CFU */
    e.speed = cfg.operating_speed;
    std::memcpy(e.mac, cfg.mac_addr, sizeof e.mac);
    d.rate_limit_high = cfg.max_tx_rate_high;
    d.rate_limit_low = cfg.max_tx_rate_low;
    e.mac_option = cfg.mac_option;
    e.duplex = 1;
    e.rx_hash = 0;
    // Both directions get the same setting, 3 for a G.999 device and 1 for an ordinary one.
    e.rx_flow_control = e.tx_flow_control = g999 ? 3 : 1;
    e.rx_option4 = 1;
    e.if_option5 = 1;
    d.l2pi_tx_status = 1; /* transmit-statistics option */
    e.rx_stats_option = 1;
    e.filter[0] = e.filter[1] = e.filter[2] = 1;
    e.duplicate_state = 0;
    e.ts_enable = e.ts_option20 = e.rx_ts_type = e.tx_ts_type = e.transparent_clock = 0;
    // While this is the none value, enable and disable skip their PTP steps altogether.
    e.ptp_fifo = ZVI_ENET_NONE16;
    e.shaping_share = 0;
    r.long_packet_10g = 0;
    e.multi_class = g999 ? 1 : 0;
    d.if_mode = d.if_mode2 = ZVI_ENET_NONE8;
    std::memset(e.ch_byte, ZVI_ENET_NONE8, sizeof e.ch_byte);
    // Points into the port's record and is not a copy. The port record must therefore outlive its
    // devices, whose enable, disable and commit go through these hooks.
    e.hw = &p.hw;
}

/* What a failed create gives back. */
struct Taken {
    // A null pointer or an unset mark means that part was not taken, so give_back works from
    // whatever point the create was refused. device_create fills each part in next to the change
    // it describes.
    ZVI_enet_port_record *port = nullptr;
    ZVI_port_group *group = nullptr;
    ZV_U32 tx = 0;
    ZVI_port_limit *limit = nullptr;
    // The channels added to the port's limit words for G.999 ATM; they have meaning when limit is
    // set.
    ZV_U16 atm_tx = 0, atm_rx = 0;
    ZV_U32 multi_class = 0, g999 = 0;
    // Kept apart from port because an ordinary Ethernet device takes transmit channels without
    // touching the port's multi_class and g999 words.
    bool marked = false;
    ZVI_port_group *kind_group = nullptr; /* the group whose kind this create set, and its kind before */
    ZV_U8 kind = 0;
    ZV_U32 atm_chip = ZVI_ENET_NONE32; /* the chip whose G.999 ATM mark this create set */

    void give_back() const
    {
        // Counts are undone by reversing the sum and words by putting the old value back. A budget
        // of 8 that gave 3 channels stands at 5 and returns to 8, while the group's total drops by
        // the same 3.
        if (atm_chip != ZVI_ENET_NONE32)
            (void)pkt::g999_atm_mark(atm_chip, 0);
        if (port) {
            port->tx_budget = static_cast<ZV_U16>(port->tx_budget + tx);
            if (marked) {
                port->head.multi_class = multi_class;
                port->g999 = g999;
            }
        }
        if (group)
            group->tx_total -= tx;
        if (kind_group)
            kind_group->kind = kind;
        if (limit) {
            limit->word[ZVI_LIMIT_PKT_TX] = static_cast<ZV_U16>(limit->word[ZVI_LIMIT_PKT_TX] - atm_tx);
            limit->word[ZVI_LIMIT_PKT_RX] = static_cast<ZV_U16>(limit->word[ZVI_LIMIT_PKT_RX] - atm_rx);
        }
    }
};

// Checks the request, takes resources from the port and its group, fills the record, and hands
// over to the create routine of the port's flow mode. It undoes nothing itself: what it takes is
// noted in taken, and ZVI_EnetDeviceCreate gives it back on an error. Refusals before the budget
// is reduced have taken nothing.
ZV_handle device_create(const zvi::Site &site, ZV_U32 chip, ZV_handle port, ZV_U32 number, void *config,
                        ZVI_enet_device_record &r, ZVI_enet_port_record &p, ZV_U32 type, Taken &taken)
{
    ZVI_device_record &d = r.head;
    if (!lock_held())
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 id = zvi::handle_index(port);
    ZVI_port_limit *limit = port_limit(chip, id);
    // A G.999 request is translated into this local Ethernet configuration, so both device types
    // share the checks and creates below. Fields the G.999 request does not supply stay zero.
    ZV_device_enet cfg{};
    const ZV_device_enet_g999 *g = nullptr;
    const bool g999 = type == ZVI_DEV_G999;
    if (g999) {
        if (!dps(chip, kFeatureG999))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        g = static_cast<const ZV_device_enet_g999 *>(config);
        // Both ends are accepted: 64 and 448 pass, 63 and 449 are refused.
        if (g->g999_param < 64 || g->g999_param > 448)
            return zvi::raise(site, ZV_ERR_ENET_G999_CONFIGURATION);
        // A port without a limit entry is refused with the same error. This also guarantees that
        // limit is not null where the ATM channels are added further down.
        if (!limit || g->rx_channels > limit->word[ZVI_LIMIT_PKT_RX])
            return zvi::raise(site, ZV_ERR_ENET_G999_NOT_ENOUGH_RX_CHANNELS_ON_ENET_PORT);
        // The ATM branch below reads g->atm without a further test, so the flag and the pointer
        // are checked together here.
        if ((g->flags & ZV_ENET_G999_ATM) && !g->atm)
            return zvi::raise(site, ZV_ERR_ENET_G999_CONFIGURATION);
        // A G.999 device takes all transmit channels the port has left. With a budget of 12 it
        // takes 12 and leaves 0, so a later device that asks for any channel is refused.
        cfg.tx_channels = p.tx_budget;
        cfg.max_sdu = 0;
        cfg.operating_speed = ZV_ENET_SPEED_DEFAULT;
        cfg.mac_option = g->mac_option;
        // Copied solely to be tested for null below; the data behind the pointer is not read in
        // this function.
        cfg.extended = reinterpret_cast<ZV_device_enet_ex *>(g->extended);
    } else {
        cfg = *static_cast<const ZV_device_enet *>(config);
    }
    if (cfg.extended)
        return zvi::raise(site, ZV_ERR_EXTENDED_PARAMETER);
    /* The device flow-mode table covers modes 0 to 3 only. */
    if (p.head.flow_mode > 3)
        return zvi::raise(site, ZV_ERR_ENET_BAD_FLOWMODE);
    // On a fast port with a budget of 32, a request for 17 channels is refused although the budget
    // would cover it; on a hierarchical port the same request passes. This also keeps the
    // subtraction below from going under zero.
    if (cfg.tx_channels > p.tx_budget || (p.head.flow_mode == 2 && cfg.tx_channels > kFastMaxTx))
        return zvi::raise(site, ZV_ERR_ENET_DEV_TX_CHANNELS_OVERFLOW);
    ZVI_port_group *pg = port_group(chip, id);
    if (!pg)
        return zvi::raise(site, ZV_ERR_ZDRV);

    // The group's total before this device is added is the number of its first channel. With a
    // total of 8 and 4 channels asked for, the device gets 8 to 11 and the next one starts at 12.
    const ZV_U32 first_tx = pg->tx_total;
    p.tx_budget = static_cast<ZV_U16>(p.tx_budget - cfg.tx_channels);
    pg->tx_total += cfg.tx_channels;
    // Noted right after the change and before any call that can fail, so every later error return
    // is covered by give_back.
    taken.port = &p;
    taken.group = pg;
    taken.tx = cfg.tx_channels;

    // Must run before the G.999 settings below, which add to the general defaults it writes.
    fill_device(r, chip, port, cfg, p, first_tx, g999);
    d.type = static_cast<ZV_U16>(type);
    if (g999) {
        // The old words are saved before they are overwritten. If the port already carried a G.999
        // device they are 1 and stay 1 after an undo, so a refused second create does not strip
        // the first of its marks.
        taken.marked = true;
        taken.multi_class = p.head.multi_class;
        taken.g999 = p.g999;
        p.head.multi_class = 1;
        p.g999 = 1;
        r.g999 = 1;
        r.g999_tx = 1; /* set with it: the serial allocation gives the device its own transmit entry */
        // Zero means not set yet: ZVI_EnetDeviceEnable refuses a G.999 device until a PCE
        // interface has been given.
        r.enet.pce_interface = 0;
        r.enet.encap_default = 1;
        r.enet.g999_encap = 1;
        r.enet.stream_mode = 1;
        r.enet.g999_param = g->g999_param;
        if (g->flags & ZV_ENET_G999_ATM) {
            r.enet.atm = 1;
            r.enet.atm_byte[0] = g->atm->byte0;
            r.enet.atm_byte[1] = g->atm->byte1;
            // The ATM channels are added to the port's limits, not taken from them. The amounts
            // are kept in taken so that an undo subtracts exactly what was added.
            limit->word[ZVI_LIMIT_PKT_TX] = static_cast<ZV_U16>(limit->word[ZVI_LIMIT_PKT_TX] + g->atm->tx_channels);
            limit->word[ZVI_LIMIT_PKT_RX] = static_cast<ZV_U16>(limit->word[ZVI_LIMIT_PKT_RX] + g->atm->rx_channels);
            taken.limit = limit;
            taken.atm_tx = g->atm->tx_channels;
            taken.atm_rx = g->atm->rx_channels;
            // The group's kind belongs to the whole group, so its old value is kept before it is
            // overwritten and returns if this create is refused.
            taken.kind_group = pg;
            taken.kind = pg->kind;
            pg->kind = 5;
            // The chip is noted for undo when the mark call answers 0 and G.999 ATM is reported as
            // configured. Otherwise atm_chip keeps its none value and give_back leaves the mark
            // alone.
            if (!pkt::g999_atm_mark(chip, 1) && pkt::g999_atm_configured(chip))
                taken.atm_chip = chip;
            if (ZV_status s = ZVI_HwFmuFifoToChannelNumTableEnable(chip); ZV_ERROR_P(s))
                return s;
        } else {
            r.enet.atm = 0;
        }
    } else {
        r.g999 = 0;
    }

    // Modes 0 and 1 use the port's hardware hook and a handle built here. Modes 2 and 3 get their
    // handle from the high-speed create below.
    if (!fast_or_hier(p.head.flow_mode)) {
        const ZV_handle h = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DeviceHandleSubtype(ZVI_DEV_ENET, port), chip,
                                             ZVI_HwEnetDeviceIndexGet(id, number));
        if (!p.hw.device_create) {
            (void)zvi::raise(site, ZV_ERR_ZDRV);
            return h;
        }
        if (ZV_status s = p.hw.device_create(port, number, &cfg, &d, &p, &zvi::ChipContext::of(chip).resources());
            ZV_ERROR_P(s))
            return s;
        return h;
    }
    const ZV_handle h =
        pkt::hs_device_create(port, number, &cfg, &d, &p, type);
    // An ordinary device is finished here, as is any failure. A G.999 device still needs its
    // receive classes set up, which takes the handle just created.
    if (ZV_ERROR_P(h) || !g999)
        return h;
    if (ZV_status s = ZVI_EnetMultiClassPortInit(chip, &p, port,
                                      h, ZV_U32{g->rx_channels}, ZV_U32{0});
        ZV_ERROR_P(s))
        return s;
    // The class block is looked up again after the set-up call and must exist by then, because the
    // mode is written through it.
    if (!p.classes)
        return zvi::raise(site, ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED);
    p.classes->mode = 3;
    return h;
}

} // namespace

extern "C" {

// Wraps device_create with the undo. State that the create changes without noting it in taken,
// namely the FMU pointer and the PHY use word, is captured here before the call.
ZV_handle ZVI_EnetDeviceCreate(ZV_U32 chip, ZV_handle port, ZV_U32 number, void *config, ZVI_device_record *device,
                               ZVI_port_head *port_record, ZV_U32 type)
{
    Taken taken;
    auto &p = *reinterpret_cast<ZVI_enet_port_record *>(port_record);
    // The device's FMU pointer from before the create; the undo gets it along with the device,
    // whose current pointer may have changed.
    ZVI_fmu_device *const fmu = device ? device->fmu : nullptr;
    const ZV_U32 phys = p.phys_in_use;
    const ZV_handle h = device_create(ZVI_SITE, chip, port, number, config,
                                      *zvi::device_record<ZVI_enet_device_record>(device), p, type, taken);
    if (ZV_ERROR_P(h)) {
        /* A flow device's FMU requests filed before a later step refused go
           with it: the commit would give their groups to no device. */
        ZVI_HwFlowDeviceUndo(chip, device, fmu);
        // Runs after the flow device undo and returns the channels, port words, limits and group
        // kind recorded up to the refusal.
        taken.give_back();
        /* The MAC create may have run before the refusal: its PHY is free
           again, or the port would commit and number a device it has not. */
        p.phys_in_use = phys;
    }
    return h;
}

ZV_handle ZVI_EnetSwapG999DeviceCreate(ZV_U32 chip, ZV_handle port, ZV_U32 number, void *config,
                                       ZVI_registry_resource_entry *entry, ZVI_port_head *port_record, ZV_U32 type)
{
    const zvi::Site site = ZVI_SITE;
    (void)chip;
    // Turns an existing G.999 device into the carrier of an Ethernet device. No record is
    // allocated and no channels are taken: the entry's record is checked, updated and passed
    // through the high-speed create again.
    ZVI_device_record *d = zvi::entry_record<zvi::slot::Device>(entry);
    if (!d || !config)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_enet_device &e = zvi::device_record<ZVI_enet_device_record>(d)->enet;
    const ZV_device_enet &cfg = *static_cast<const ZV_device_enet *>(config);
    // The transmit channels were taken when the G.999 device was created and are not counted
    // again, so a device holding 12 must be asked for exactly 12.
    if (cfg.mac_option != e.mac_option || cfg.tx_channels != e.tx_channels)
        return zvi::raise(site, ZV_ERR_ENET_G999_ENET_CONFIG_DOES_NOT_MATCH_G999_CONFIG);
    if (cfg.extended)
        return zvi::raise(site, ZV_ERR_EXTENDED_PARAMETER);
    // device_create sets this to 1 for a G.999 device, and fill_device does not set it for an
    // ordinary one.
    if (e.g999_encap != 1)
        return zvi::raise(site, ZV_ERR_ENET_G999_MUST_USE_ENET_ENCAPSULATION_MODE);
    e.swapped = 1;
    d->rate_limit_high = cfg.max_tx_rate_high;
    d->rate_limit_low = cfg.max_tx_rate_low;
    // The G.999 create left the data unit size at 0, so the Ethernet size arrives here for the
    // first time, together with the buffer count derived from it.
    e.max_sdu = cfg.max_sdu;
    zvi::device_record<ZVI_enet_device_record>(d)->pb_buffers = cfg.max_sdu;
    std::memcpy(e.mac, cfg.mac_addr, sizeof e.mac);
    auto *p = reinterpret_cast<ZVI_enet_port_record *>(port_record);
    /* The device keeps its MAC and FMU set-up: the high-speed create sees the
       swap mark and skips them. The swap itself waits for the next enable. */
    const ZV_U8 mark = e.swap_mark;
    e.swap_mark = 1;
    const ZV_handle h = pkt::hs_device_create(port, number, &cfg, d, p, type);
    if (ZV_ERROR_P(h)) {
        // The earlier mark is restored, not simply cleared, so a refused attempt keeps what a
        // former swap had set.
        e.swap_mark = mark;
        return h;
    }
    // Set after the create has succeeded, so a refused swap does not leave a pending one for the
    // next enable to act on.
    zvi::device_record<ZVI_enet_device_record>(d)->swap_pending = 1;
    return h;
}

ZV_status ZVI_EnetDeviceEnable(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_enet_device_record *d = zvi::device_record<ZVI_enet_device_record>(zvi::entry_record<zvi::slot::Device>(entry));
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Enabling transmit alone, direction 1, passes without a receive channel; directions 0 and 2
    // need one.
    if ((direction == 0 || direction == 2) && d->enet.rx_channel == ZVI_ENET_NONE32)
        return zvi::raise(site, ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED);
    if (d->enet.ptp_fifo != ZVI_ENET_NONE16) {
        if (!zvi::find<zvi::slot::Ptp>(chip))
            return zvi::raise(site, ZV_ERR_PTP_MODULE_UNINITIALIZED);
        if (ZV_status s = ZVI_FmuPtpFifoEnable(chip, d->enet.ptp_fifo); ZV_ERROR_P(s))
            return s;
        // Puts the FIFO number into the bits from 16 up and sets bit 31, keeping the low 16 bits
        // and bit 30. With FIFO 5 and an old word of 0x00001234 the result is 0x80051234.
        if (ZVI_enet_port_record *p = zvi::enet::port_record(chip, zvi::handle_index(d->head.port)))
            p->ptp_word = (p->ptp_word & 0x4000FFFFu) | ZV_U32{d->enet.ptp_fifo} << 16 | 0x80000000u;
    }
    if (d->g999 && d->enet.pce_interface == 0)
        return zvi::raise(site, ZV_ERR_ENET_G999_MISSING_PCE_INTERFACE);
    // The hook table is the port's, reached through the device. The actual switching happens
    // there; this function checks what must be in place first.
    if (!d->enet.hw || !d->enet.hw->device_enable)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return d->enet.hw->device_enable(chip, entry, direction);
}

ZV_status ZVI_EnetDeviceDisable(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_enet_device_record *d = zvi::device_record<ZVI_enet_device_record>(zvi::entry_record<zvi::slot::Device>(entry));
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (d->enet.ptp_fifo != ZVI_ENET_NONE16) {
        // The FIFO is flushed before it is disabled further down, and a failed flush stops the
        // disable. The command names the chip through a handle whose class, subtype and index are
        // 0.
        const ZVI_enet_host_cmd flush{zvi::handle_make(0, 0, chip, 0), 0, 0, 0, d->enet.ptp_fifo};
        if (ZV_status s = ZVI_HwEnetHostCmdFifoFlush(&flush);
            ZV_ERROR_P(s))
            return s;
        if (!zvi::find<zvi::slot::Ptp>(chip))
            return zvi::raise(site, ZV_ERR_PTP_MODULE_UNINITIALIZED);
        if (ZVI_enet_port_record *p = zvi::enet::port_record(chip, zvi::handle_index(d->head.port)))
            p->ptp_word &= 0x80000000u;
        if (ZV_status s = ZVI_FmuPtpFifoDisable(chip, d->enet.ptp_fifo); ZV_ERROR_P(s))
            return s;
    }
    if (!d->enet.hw || !d->enet.hw->device_disable)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return d->enet.hw->device_disable(chip, entry, direction);
}

} // extern "C"

namespace {

/* A receive hash of 1 takes a 64 KiB table once; other values give it back. */
ZV_status receive_hash(ZV_U32 chip, ZVI_device_record &d)
{
    ZVI_enet_device &e = zvi::device_record<ZVI_enet_device_record>(&d)->enet;
    if (e.rx_hash == 1) {
        // The table is kept across commits: a second commit with the hash still on finds it
        // present and allocates nothing.
        if (e.hash_table == 0)
            return ZVI_HashAllocate(chip, kHashEntries, &e.hash_table, &e.hash_host, 1);
        return ZV_OK;
    }
    if (e.hash_table != 0) {
        /* The host's copy and index of the table go with it. */
        ZVI_HashRelease(e.hash_host, kHashEntries);
        // The bank is worked out from the chip's memory map at the time of release, because the
        // device stores the table's address but not its bank.
        const ZV_U32 bank = ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(chip), kVbusHash);
        // The low four bits are not part of the table's address and are masked off before the
        // free.
        if (ZV_status s = ZVI_free(bank, e.hash_table & ~0xFu); ZV_ERROR_P(s))
            return s;
        // A zero address marks the table as gone, so the next commit with the hash off does not
        // release it again.
        e.hash_table = 0;
        e.hash_host = 0;
    }
    return ZV_OK;
}

/* Without the L2PI a device's receive side is its RCPT entry in the
   Ethernet group's HSPI table (at its PHY number); a commit after a modify
   rewrites the words the device's settings reach: control word bits 10-15
   and 18 (receive option 4, filter codes), the statistics and timestamp
   bits of byte 23, the MAC words and the hash word. The filter field is
   cleared whole (bits 11-14) before the new codes go in, so that a filter
   option set back to 0 takes its bit 11 away too. */
constexpr ZV_U32 kRcptRewritten = 0x0004FC00u; /* bits 10-15 and 18 of the control word */
// Indexed by the filter option, 0 to 2. The first table uses bits 14 and 12 and the second bits 13
// and 11, so codes from the two can be combined without overlap, and all four lie inside
// kRcptRewritten.
constexpr ZV_U32 kRcptFilter1[3] = {0, 0x4000, 0x5000}, kRcptFilter2[3] = {0, 0x2000, 0x2800};
// Fits in the low four bits, which receive_hash masks off the table address before freeing it.
constexpr ZV_U32 kHashMark = 0xB;

ZV_status rcpt_words_update(ZV_U32 chip, ZVI_device_record &d)
{
    using namespace zvi::hspi;
    const ZVI_enet_device &e = zvi::device_record<ZVI_enet_device_record>(&d)->enet;
    // Bounds the two table lookups below, and comes before anything is allocated or written.
    // Filter 0 is not tested because it is not used as an index here.
    if (e.filter[1] > 2 || e.filter[2] > 2)
        return ZVI_ERROR(ZV_ERR_ENET_BAD_FILTERMODE);
    const ZVI_port_group *g = port_group(chip, zvi::handle_index(d.port));
    // The entry is found through the port's group and the low 8 bits of the PHY number. No group
    // and no table entry both give 0 and end in the same error.
    const uintptr_t entry = g ? zvi::table_entry(g->hspi_rcpt, d.phy & 0xFF, ZVI_HSPI_RCPT_BYTES) : 0;
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    // Allocation comes before the entry is written, so that the hash word below can carry the
    // address of a table that exists.
    if (ZV_status s = receive_hash(chip, d); ZV_ERROR_P(s))
        return s;
    // Bits outside the mask keep their hardware value. With filter 1 at 2 and filter 2 at 1 the
    // codes are 0x5000 and 0x2000, together 0x7000; the defaults of 1 and 1 give 0x6000.
    const ZV_U32 control = (RcptControl::load(entry) & ~kRcptRewritten) | RcptControl::option4.of(e.rx_option4) |
                           kRcptFilter1[e.filter[1]] | kRcptFilter2[e.filter[2]];
    RcptControl::store(entry, control);
    RcptWord20::stats.update(entry, e.rx_stats_option);
    // The address is packed with its first byte highest. For 02:11:22:33:44:55 the high word is
    // 0x02112233 and the low word 0x44550000.
    RcptMacHigh::store(entry, ZV_U32{e.mac[0]} << 24 | ZV_U32{e.mac[1]} << 16 | ZV_U32{e.mac[2]} << 8 | e.mac[3]);
    RcptMacLow::store(entry, ZV_U32{e.mac[4]} << 24 | ZV_U32{e.mac[5]} << 16);
    // Address and mark share one word: a table at 0x00120000 is written as 0x0012000B, and 0 is
    // written when the hash is off.
    RcptHash::store(entry, e.rx_hash == 1 ? e.hash_table | kHashMark : 0);
    if (e.ts_enable == 1)
        if (ZV_status s = ZVI_HwTimestampModify(chip, &d); ZV_ERROR_P(s))
            return s;
    /* The timestamp bit follows the setting both ways: a modify that turns
       timestamps off must take the bit away too. */
    return pkt::hs_rcpt_rx_ts_set(chip, &d);
}

} // namespace

extern "C" {

ZV_status ZVI_EnetDeviceCommit_SolutionL2pi(ZVI_device_record *d, ZV_U32 multi_class, ZV_U32, ZV_U32, ZV_U32 chip)
{
    const zvi::Site site = ZVI_SITE;
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (multi_class)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); /* class devices are committed by the multi-class code */
    // A hierarchical device skips this commit; every other flow mode goes through it before its
    // transmit entry is created.
    if (d->flow_mode != 3)
        if (ZV_status s = ZVI_HwFastFlowDeviceCommit(d->handle); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = pkt::l2pi_tcpt_create(d); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = zvi::module_call<&CM::l2pi_tx_status_set>(ZV_status{ZV_OK}, d, ZV_U32{d->if_mode}, ZV_U32{1},
                                                                  ZV_U32{d->l2pi_tx_status}, ZVI_ENET_NONE32);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = receive_hash(chip, *d); ZV_ERROR_P(s))
        return s;
    const ZVI_enet_device_record *r = zvi::device_record<ZVI_enet_device_record>(d);
    // A device whose receive channel has not been created yet has no receive entry to update; its
    // transmit side is still committed.
    if (r->enet.rx_channel != ZVI_ENET_NONE32)
        if (ZV_status s = pkt::l2pi_rcpt_update(d->handle, d);
            ZV_ERROR_P(s))
            return s;
    if (r->long_packet_10g == 1)
        if (ZV_status s = pkt::long_pkt_update_phynum(d);
            ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZVI_EnetDeviceCommit(ZV_U32 chip, ZVI_resource_table *table, ZV_U32 index, ZV_U32 modify)
{
    const zvi::Site site = ZVI_SITE;
    if (!table)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_registry_resource_entry &e = table->entry[index];
    // An entry that holds no created device counts as done, so a caller can pass any index of the
    // table.
    if (!(e.state & ZVI_DEVICE_STATE_CREATED))
        return ZV_OK;
    ZVI_device_record *d = zvi::entry_record<zvi::slot::Device>(e);
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_enet_device &enet = zvi::device_record<ZVI_enet_device_record>(d)->enet;
    // Only the receive and L2PI words differ between the two paths; both then end in the port's
    // device_commit hook. Without the L2PI the lock is checked here, and a device without a
    // receive channel has no words to rewrite.
    if (l2pi_used(chip)) {
        if (ZV_status s = ZVI_EnetDeviceCommit_SolutionL2pi(d, 0, 0, 0, chip); ZV_ERROR_P(s))
            return s;
    } else {
        if (!lock_held())
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (enet.rx_channel != ZVI_ENET_NONE32)
            if (ZV_status s = rcpt_words_update(chip, *d); ZV_ERROR_P(s))
                return s;
    }
    // The hook runs last, so an error in the words above stops the commit before it. The modify
    // flag is handed to the hook and not interpreted here.
    if (!enet.hw || !enet.hw->device_commit)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return enet.hw->device_commit(chip, d, index, modify);
}

ZV_status ZVI_EnetDevsNum(ZV_U32 chip, ZVI_enet_devs_num *s)
{
    // Fills in the per-port counts of devices and classes. The totals kind_ports, xgi_class_ports
    // and xgi_plain_ports are added to without being reset here, so the caller must pass them in
    // cleared.
    if (!lock_held() || s == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 i = 0; i < 16; i++) {
        // The MAC ports get defaults first, so a port without a record reports no devices, no kind
        // and a class count of 0xFFFF. A port that exists but has no classes reports 0 instead.
        s->devices[i] = 0;
        s->kind[i] = ZVI_PORT_MODE_CLASS_NONE;
        s->classes[i] = 0xFFFF;
    }
    const ZVI_class_table *t = c.find<zvi::slot::EnetMultiClass>();
    if (t)
        s->class_total = t->class_total;
    /* The class devices present from the first to the last class of the
       port's block: a port's class count is what it has, so a port with one
       class takes one transmit agent and a port with none takes none. */
    auto class_devices = [&](ZV_U32 port) {
        ZV_U32 n = 0;
        if (!t)
            return n;
        const ZVI_class_block &b = t->block[port - ZVI_CLASS_PORT_FIRST];
        // The range includes its last class, and device is indexed by the class number itself, not
        // by its offset in the block. Classes 2 to 5 with devices at 2, 3 and 5 give 3.
        for (ZV_U32 k = b.first_class; k <= b.last_class && k < ZVI_CLASS_DEVICES; k++)
            n += b.device[k] != nullptr;
        return n;
    };
    for (ZV_U32 port = ZVI_PORT_ENET_FIRST; port <= ZVI_PORT_ENET_LAST; port++) {
        const ZVI_enet_port_record *r = zvi::port_record<ZVI_enet_port_record>(chip, port);
        if (!r)
            continue;
        const ZV_U32 i = port - ZVI_PORT_ENET_FIRST;
        // A multi-class port is described by its class count alone: its device count stays 0, its
        // kind stays none and it is not counted in kind_ports.
        if (r->head.multi_class) {
            s->classes[i] = static_cast<ZV_U16>(class_devices(port));
            continue;
        }
        // Sorts the interface mode into one of three kinds. Mode 4 gives 0, mode 7 gives 1 and
        // mode 13 gives 2, while a mode not listed, such as 10, keeps the none value and is left
        // out of kind_ports.
        const ZV_U32 m = r->interface_mode;
        ZV_U8 kind = ZVI_PORT_MODE_CLASS_NONE;
        if (m == 0 || m == 1 || m == 4 || m == 5 || m == 6)
            kind = 0;
        else if (m == 2 || m == 3 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14 || m == 15 || m == 16)
            kind = 1;
        else if (m == 13)
            kind = 2;
        s->kind[i] = kind;
        if (kind < ZVI_PORT_MODE_CLASS_NONE)
            s->kind_ports[kind]++;
        s->classes[i] = 0;
        // The step comes from the port, so device numbers belonging to one port need not be
        // adjacent. An entry counts when bit 0 of its state is set.
        for (ZV_U32 d = ZVI_HwEnetDeviceFirst(port); d < ZVI_HwEnetMaxDeviceNumber(port);
             d += ZVI_HwEnetDeviceOffset(port))
            s->devices[i] += (c.entry(ZVI_ENET_DEVICE_ENTRY_FIRST + d).state & 1u) ? 1 : 0;
    }
    // XGI ports use class slots 16 and 17, beyond the 16 given defaults above, so such a slot is
    // written when its port has a record.
    for (ZV_U32 k = 0; k < 2; k++) {
        const ZVI_enet_port_record *r = zvi::port_record<ZVI_enet_port_record>(chip, ZVI_PORT_XGI_FIRST + k);
        if (!r)
            continue;
        if (r->head.multi_class) {
            s->xgi_class_ports++;
            s->classes[16 + k] = static_cast<ZV_U16>(class_devices(ZVI_PORT_XGI_FIRST + k));
        } else {
            s->xgi_plain_ports++;
            s->classes[16 + k] = 0;
        }
    }
    return ZV_OK;
}

ZV_status ZVI_EnetInfoByChannelGet(ZV_handle channel, ZV_data_unit *unit, ZV_handle qnode,
                                   ZVI_channel_record *record)
{
    // Finds the receive queue entry behind a channel and lets the software queue code fill in the
    // data unit and qnode. Device handles of the second class are refused because what follows
    // expects an Ethernet device record.
    if (record == nullptr || zvi::handle_class(record->device) == ZVI_HANDLE_DEVICE_2)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_device_record *d = ZVI_DeviceRecordGet(record->device);
    if (d == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    ZVI_port_group *g = port_group(chip, zvi::handle_index(d->port));
    if (map == nullptr || g == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The device's entry of the group's receive queue: with the L2PI its
       host-queue entry, whose read position the device's one receive
       channel keeps in the device (set to the host-queue descriptor at
       channel create); otherwise its software receive queue entry and the
       group's anchor word of the device. */
    const ZV_U32 phy = d->phy;
    ZV_U32 base = 0, *position = nullptr;
    if (l2pi_used(chip)) {
        // The PHY number must lie inside the queue. If it does not, base stays 0 and the common
        // test below refuses the call, although position has been set.
        if (g->l2pi_host_queue.bus != 0 && phy < g->l2pi_host_queue.entries)
            base = g->l2pi_host_queue.bus;
        position = &zvi::device_record<ZVI_enet_device_record>(d)->enet.rx_position;
    } else if (g->sw_queue != 0 && g->sw_anchors != 0 && phy < g->hspi_rcpt.entries) {
        base = g->sw_queue;
        // The anchors are an array of 32-bit words with one per PHY number, bounded by the same
        // entry count as the queue.
        position = reinterpret_cast<ZV_U32 *>(g->sw_anchors) + phy;
    }
    if (base == 0 || position == nullptr)
        return ZVI_ERROR(ZV_ERR_PHY);
    constexpr ZV_U32 kBusBits = 7;
    // The low three bits of base are not part of the address and are passed separately. A base of
    // 0x10003 and PHY 2 give the address 0x10000 plus two entry sizes, with 3 as the separate
    // value.
    return ZVI_SwQueueHostReceive(chip, map, kVbusBd, (base & ~kBusBits) + phy * ZVI_SW_QUEUE_ENTRY_BYTES,
                                  static_cast<ZV_U8>(base & kBusBits), position, unit, qnode);
}

} // extern "C"
