/*
 * The G.bond system: create and delete, the buffer pool and the two timer
 * threads of the resource allocation, and the commit that lays out the
 * tables the firmware reads (see zvi_gbond.h).
 */
#define ZVI_SOURCE "../sources/layer_2/atm/gbond/zvi_gbond"
#include "core/zvi_status.h"

#include "layer_2/atm/gbond/zvi_gbond.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts_detail.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kFbpFifo = 25, kReturnFifo = 26, kFbpZmm = 1;
constexpr ZV_U32 kFbpKind = 3, kReturnKind = 2, kReturnLimit = 0xFFFF;
constexpr ZV_U8 kRxRequestKind = 5, kTimeoutRequestKind = zvi::sw_ts::kOneBrg;
constexpr ZV_U32 kRxTriggerBus = 1, kRxTriggerFifo = 2;
constexpr ZV_U32 kRxEntryPoint = 63, kTimeoutEntryPoint = 64;
constexpr ZV_U32 kRxMode = 15, kTimeoutMode = 16;
constexpr ZV_U32 kSecondPortSerial = 2; /* the serial of UPI port 2 the receive thread serves */
constexpr ZV_U32 kPortPhyFirst[ZVI_GBOND_PORTS] = {107, 395};
constexpr ZV_U32 kTaLinkTable = 16, kTaRingTable = 15, kTaLinkStats = 12;
constexpr ZV_U32 kTaGroup16 = 227, kTaGroup4 = 228, kTaGroupStats = 229, kTaGroup8 = 230;
constexpr ZV_U32 kBondingTcptMode = 2;

ZVI_gbond_record *g_records[ZVI_CHIPS_MAX];

/* Host arrays of a record and the record. Chip memory goes with the chip's memory map. */
void free_record(ZVI_gbond_record *r)
{
    if (!r)
        return;
    std::free(r->groups);
    std::free(r->links);
    for (ZV_U32 g = 0; r->group_devices && g < r->system.max_groups; g++)
        ZVI_AsuHierHostRelease(&r->group_devices[g].atm.head);
    std::free(r->group_devices);
    std::free(r);
}

/* Cleared chip memory of `bytes` on `vbus`; false when the bus has no room. */
bool take(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bytes, ZV_U32 align, ZVI_gbond_table &t)
{
    t.host = ZVI_host_malloc(chip, vbus, bytes ? bytes : 4, align);
    if (!t.host)
        return false;
    for (ZV_U32 off = 0; off + 4 <= bytes; off += 4)
        zvl_be_store32(t.host + off, 0);
    t.bus = ZVI_get_zelbus_from_host(chip, vbus, t.host);
    return true;
}

void give(ZV_U32 chip, ZV_U32 vbus, ZVI_gbond_table &t)
{
    if (t.host)
        (void)ZVI_host_free(chip, vbus, t.host);
    t = ZVI_gbond_table{};
}

ZVI_upi_port_record *upi_port(ZV_U32 chip, ZV_U32 port)
{
    return port < ZVI_GBOND_PORTS ? zvi::port_record<ZVI_upi_port_record>(chip, port) : nullptr;
}

/* The bonding port: UPI port 1 when it bonds, else UPI port 2. */
ZV_U32 seq_entries(const ZVI_gbond_record &r) { return r.system.seq_table_mode == 2 ? 2048u : 128u; }

/* The record's operation slots. */
void fill_ops(ZVI_gbond_ops &o)
{
    o.system_commit = ZVI_GbondAtmSystemCommit;
    o.rx_fifos = ZVI_GbondAtmFbpCreate;
    o.request = ZVI_TguAtmGbondAllocTGU;
    o.program = ZVI_TguAtmGbondInitTGU;
    o.link_send = ZVI_GBondAtmLinkSend;
    o.rate_limit = ZVI_GbondAtmFeatureInitGroupRateLimit;
    o.link_tag = ZVI_GbondAtmGetLinkTag;
    o.port_interface = ZVI_GbondPortInterfaceGet;
    o.bd_block = ZVI_GbondBdBlockGet;
    o.max_groups = ZVI_GbondMaxGroupsGet;
    o.atm_device_commit = ZVI_GbondAtmDeviceCommit;
    o.pkt_device_commit = ZVI_GbondPktDeviceCommit;
}

bool config_ok(const ZV_gbond_atm_system *c)
{
    return c && c->max_groups >= 1 && c->max_groups <= ZVI_GBOND_MAX && c->max_links >= 1 &&
           c->max_links <= ZVI_GBOND_MAX && (c->seq_table_mode == 1 || c->seq_table_mode == 2) &&
           (c->upi_ports & 3u) != 0 && (c->upi_ports & ~3u) == 0 && c->fbp_buffers >= 1 &&
           c->fbp_buffers <= 0xFFFF && c->timeout_period != 0;
}

/* The create, under the lock, before the commit. */
ZV_handle create(const zvi::Site &site, ZV_U32 chip, const ZV_gbond_atm_system *c)
{
    if (!config_ok(c))
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (ZVI_RegistryGbond(chip) || zvi::find<zvi::slot::Gbond>(chip))
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    /* The group tables are published through the thread-arbiter bases the
       IMA engine reads its memory from: a chip carries one of the two. */
    if (ZVI_ImaSystemOf(chip))
        return zvi::raise(site, ZV_ERR_RESOURCE_CONFLICT);
    free_record(g_records[chip]);
    g_records[chip] = nullptr;
    auto *r = static_cast<ZVI_gbond_record *>(std::calloc(1, sizeof(ZVI_gbond_record)));
    if (!r)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    r->groups = static_cast<ZVI_gbond_group *>(std::calloc(c->max_groups, sizeof(ZVI_gbond_group)));
    r->links = static_cast<ZVI_gbond_link *>(std::calloc(c->max_links, sizeof(ZVI_gbond_link)));
    r->group_devices =
        static_cast<ZVI_gbond_group_device *>(std::calloc(c->max_groups, sizeof(ZVI_gbond_group_device)));
    if (!r->groups || !r->links || !r->group_devices) {
        free_record(r);
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    }
    if (ZV_status s = ZVI_VirtualUpiBase(chip, &r->upi_base); ZV_ERROR_P(s)) {
        free_record(r);
        return s;
    }
    r->chip = chip;
    r->system = *c;
    r->config[0] = ZV_U32{c->max_groups} << 16 | c->max_links;
    r->config[1] = ZV_U32{c->seq_table_mode} << 24 | ZV_U32{c->upi_ports} << 16 | ZV_U32{c->spare[0]} << 8 |
                   c->spare[1];
    r->config[2] = c->fbp_buffers;
    r->config[3] = c->timeout_period;
    r->handle = zvi::handle_make(ZVI_HANDLE_MISC, ZVI_GBOND_SYSTEM_SUBTYPE, chip, ZVI_GBOND_SYSTEM_INDEX);
    r->group_head = r->group_tail = r->link_head = r->link_tail = ZVI_GBOND_NONE;
    r->rx_request = r->timeout_request = ZVI_GBOND_NONE;
    r->rx_timer = r->timeout_timer = ZVI_GBOND_NONE;
    fill_ops(r->ops);
    if (ZV_status s = zvi::install<zvi::slot::Gbond>(site, chip, &r->ops); ZV_ERROR_P(s)) {
        free_record(r);
        return s;
    }
    g_records[chip] = r;
    return r->handle;
}

} // namespace

ZV_U8 ZVI_GbondPortExtStats(ZV_U32 chip, ZV_U32 port)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return atm && port < ZVI_ATM_UPI_PORTS && atm->upi[port].ext_stats == 1 ? 1u : 0u;
}

namespace {

/* Bonding over UPI port 2 alone: the receive thread also serves the port's
   receive serial, whose id goes into bits 15-8 of the timer's parameter 1.
   A serial has an id once it has its profile, which the port's serials take
   after the timers start (the serial allocation ends the resource
   allocation): the timer start finds one only where an earlier set-up
   placed it, and the system commit completes the word. */
ZV_status add_second_serial(ZV_U32 chip, const ZVI_gbond_record &r, ZV_U32 &word)
{
    if (r.system.upi_ports != 2)
        return ZV_OK;
    const ZVI_sa_registry *sa = zvi::find<zvi::slot::Sa>(chip);
    if (!sa || sa->serial_profile[kSecondPortSerial] == ZVI_SA_NONE)
        return ZV_OK;
    ZV_U32 second = 0;
    if (ZV_status s = ZVI_HwSerialId(chip, kSecondPortSerial, &second); ZV_ERROR_P(s))
        return s;
    word |= second << 8;
    return ZV_OK;
}

/* The link table entry of a PHY device of kind 14 before any link is added. */
void idle_entries(ZV_U32 chip, ZVI_gbond_port &p, ZV_U32 first)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    for (ZV_U32 phy = 0; phy < ZVI_GBOND_PORT_PHYS; phy++) {
        const ZVI_registry_resource_entry &e = c.entry(first + phy);
        const auto *d = static_cast<const ZVI_device_record *>(e.object);
        if (!(e.state & ZVI_DEVICE_STATE_RECORD) || !d || d->type != ZVI_DEV_ATM_UPI)
            continue;
        const uintptr_t at = p.link_table.host + uintptr_t{phy} * 16u;
        zvl_be_store32(at, 0x10000000u);
        zvl_be_store32(at + 8, p.tcpt_mode == kBondingTcptMode ? 0x30000000u : 0x10000000u);
    }
}

/* Step 2 of the commit for one port. */
ZV_status port_tables(ZV_U32 chip, ZVI_gbond_record &r, ZV_U32 port, ZV_U32 first)
{
    ZVI_upi_port_record *u = upi_port(chip, port);
    if (!u)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_gbond_port &p = r.port[port];
    p.used = 1;
    p.kind = u->mode;
    p.tcpt_mode = u->bonding_mode;
    p.ta_block = u->ta_base;
    p.ext_stats = ZVI_GbondPortExtStats(chip, port);
    if ((p.kind == 13 || p.kind == 14) && u->per_phy_table) {
        p.link_table.host = reinterpret_cast<uintptr_t>(u->per_phy_table);
        p.link_table.bus = u->per_phy_table_bus;
        p.shared_link_table = 1;
    } else {
        if (!take(chip, ZVI_GBOND_VBUS_LINKS, ZVI_GBOND_LINK_TABLE_BYTES, 16, p.link_table))
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        p.shared_link_table = 0;
        idle_entries(chip, p, first);
    }
    if (!take(chip, ZVI_GBOND_VBUS_TABLES, ZVI_GBOND_RING_TABLE_BYTES, 8, p.ring_table))
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    return ZV_OK;
}

/* The free lists, all in index order, and the host records cleared. */
void free_lists(ZVI_gbond_record &r)
{
    const ZV_U32 G = r.system.max_groups, L = r.system.max_links;
    std::memset(r.groups, 0, sizeof(ZVI_gbond_group) * G);
    std::memset(r.links, 0, sizeof(ZVI_gbond_link) * L);
    for (ZV_U32 g = 0; g < G; g++)
        r.groups[g].next_free = g + 1 < G ? ZVI_GBOND_GROUP_FIRST + g + 1 : ZVI_GBOND_NONE;
    for (ZV_U32 l = 0; l < L; l++)
        r.links[l].next_free = l + 1 < L ? l + 1 : ZVI_GBOND_NONE;
    r.group_head = ZVI_GBOND_GROUP_FIRST, r.group_tail = ZVI_GBOND_GROUP_FIRST + G - 1;
    r.link_head = 0, r.link_tail = L - 1;
}

/* Everything the commit laid out goes back to its bus. */
void free_tables(ZV_U32 chip, ZVI_gbond_record &r)
{
    for (ZVI_gbond_port &p : r.port) {
        if (!p.shared_link_table)
            give(chip, ZVI_GBOND_VBUS_LINKS, p.link_table);
        give(chip, ZVI_GBOND_VBUS_TABLES, p.ring_table);
        give(chip, ZVI_GBOND_VBUS_STATS, p.link_stats);
    }
    give(chip, ZVI_GBOND_VBUS_TABLES, r.link_records);
    give(chip, ZVI_GBOND_VBUS_TABLES, r.group4);
    give(chip, ZVI_GBOND_VBUS_TABLES, r.group16);
    give(chip, ZVI_GBOND_VBUS_TABLES, r.group8);
    give(chip, ZVI_GBOND_VBUS_SEQ, r.seq);
    give(chip, ZVI_GBOND_VBUS_STATS, r.group_stats);
}

} // namespace

extern "C" {

ZVI_gbond_record *ZVI_RegistryGbond(ZV_U32 chip)
{
    if (chip >= ZVI_CHIPS_MAX)
        return nullptr;
    /* Reads only (the event dispatch asks in signal context): a record the
       registry no longer holds, after a driver release, is freed by the next create. */
    ZVI_gbond_record *r = g_records[chip];
    return r && zvi::find<zvi::slot::Gbond>(chip) == &r->ops ? r : nullptr;
}

void ZVI_GbondRelease(ZV_U32 chip)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(chip);
    if (!r)
        return;
    /* The pools are gone by now: only the host records of the links' rings go. */
    for (ZV_U32 n = 0; r->committed && n < r->system.max_links; n++) {
        std::free(r->links[n].ring.tx);
        r->links[n].ring.tx = nullptr;
    }
    (void)zvi::install<zvi::slot::Gbond>(ZVI_SITE, chip, nullptr);
    g_records[chip] = nullptr;
    free_record(r);
}

ZVI_device_record *ZVI_GbondAtmFetchUpiRes(ZV_U32 chip, ZV_U32 device)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || device >= ZVI_RESOURCE_ENTRIES || !(c.entry(device).state & ZVI_DEVICE_STATE_RECORD))
        return nullptr;
    return static_cast<ZVI_device_record *>(c.entry(device).object);
}

ZV_U32 ZVI_GbondPortInterfaceGet(ZV_U32 chip)
{
    const ZVI_gbond_record *r = ZVI_RegistryGbond(chip);
    return r ? r->system.upi_ports : 0;
}

ZV_U32 ZVI_GbondMaxGroupsGet(ZV_U32 chip)
{
    const ZVI_gbond_record *r = ZVI_RegistryGbond(chip);
    return r ? r->system.max_groups : 0;
}

ZV_status ZVI_GbondAtmModuleInit(ZV_U32 chip_word, void *configuration)
{
    return create(ZVI_SITE, zvi::handle_chip(chip_word), static_cast<const ZV_gbond_atm_system *>(configuration));
}

ZV_handle ZV_GbondAtmSystemCreate(ZV_U32 chip_word, const ZV_gbond_atm_system *config)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    zvi::RegistryCall call(site, zvi::Phase::BeforeSysCommit, chip);
    if (!call)
        return call.status();
    return create(site, chip, config);
}

ZV_status ZV_GbondAtmSystemDelete(ZV_handle system)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(system);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_gbond_record *r = ZVI_RegistryGbond(chip);
    if (!r)
        return zvi::raise(site, ZV_ERR_GBOND_SYSTEM_NOT_INITIALIZED);
    /* The firmware walks the groups' tables until the last group is gone. */
    for (ZV_U32 g = 0; g < r->system.max_groups; g++)
        if (r->groups[g].in_use)
            return zvi::raise(site, ZV_ERR_GBOND_BUNDLE_LINKS_EXIST);
    const bool complete = r->committed;
    free_tables(chip, *r);
    (void)zvi::install<zvi::slot::Gbond>(site, chip, nullptr);
    g_records[chip] = nullptr;
    free_record(r);
    if (!complete)
        return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    return ZV_OK;
}

/* ---- resource allocation ---- */

ZV_status ZVI_GbondAtmFbpCreate(ZVI_alloc_context *a)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(a->chip);
    if (!r)
        return ZV_OK;
    const ZV_U32 n = r->system.fbp_buffers;
    if (!take(a->chip, kFbpZmm, n * ZVI_GBOND_FBP_BUFFER, 4, r->fbp))
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    for (ZV_U32 b = 0; b < n; b++)
        zvl_be_store32(r->fbp.host + uintptr_t{b} * ZVI_GBOND_FBP_BUFFER,
                       b + 1 < n ? r->fbp.bus + (b + 1) * ZVI_GBOND_FBP_BUFFER : 0);
    const ZV_U32 last = r->fbp.bus + (n - 1) * ZVI_GBOND_FBP_BUFFER;
    if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, kFbpZmm, kFbpFifo, r->fbp.bus, last, n, n, kFbpKind, 0);
        ZV_ERROR_P(s))
        return s;
    return ZVI_ZmmFifoAllocate(a->chip, kFbpZmm, kReturnFifo, 0, 0, 0, kReturnLimit, kReturnKind, 0);
}

ZV_status ZVI_TguAtmGbondAllocTGU(ZVI_alloc_context *a)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(a->chip);
    if (!r)
        return ZV_OK;
    if (ZV_status s = zvi::sw_ts::file_request(ZVI_SITE, a->tgu, "gbond_rx_bg", kRxRequestKind, &r->rx_request);
        ZV_ERROR_P(s))
        return s;
    return zvi::sw_ts::file_request(ZVI_SITE, a->tgu, "gbond_timeout", kTimeoutRequestKind, &r->timeout_request);
}

ZV_status ZVI_TguAtmGbondInitTGU(ZVI_alloc_context *a)
{
    const ZV_U32 chip = a->chip;
    ZVI_gbond_record *r = ZVI_RegistryGbond(chip);
    if (!r)
        return ZV_OK;
    ZVI_upi_port_record *u = upi_port(chip, ZVI_GbondBondingPort(r));
    const ZV_U32 block = u ? u->ta_base : 0;

    /* The background receive thread, woken by FIFO 2 of bus 1. */
    const ZVI_tgu_request *q = zvi::sw_ts::granted(a->tgu, r->rx_request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    ZV_U32 n = q->tgu, mux = 0, pc = 0, id = 0;
    ZVI_tgu_entry &rx = a->tgu->entry[n];
    if (ZV_status s = ZVI_HwTguBusFifoRmux(n, kRxTriggerBus, kRxTriggerFifo, &mux); ZV_ERROR_P(s))
        return s;
    /* The timer's parameters: parameter 1 in the serial-id word, parameter 2
       in word 1, as every timer of these modules keeps them. The thread
       learns whether the port keeps external PHY statistics (bit 3). */
    rx.owner = kRxMode;
    rx.word1 = block << 2 | (ZVI_GbondPortExtStats(chip, ZVI_GbondBondingPort(r)) ? 9u : 1u);
    /* The thread's program gives its serial the identity the timer names. */
    if (ZV_status s = zvi::sw_ts::thread_pc(chip, kRxEntryPoint, n, &pc); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = zvi::sw_ts::serial_word(chip, n, &id); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = add_second_serial(chip, *r, id); ZV_ERROR_P(s))
        return s;
    rx.serial_id = id;
    if (ZV_status s = ZVI_HwTguThreadModeSet(a->tgu, n, 1, 2, mux, 1, 0, pc, 0); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguThreadZmmSet(a->tgu, n, 0, 2); ZV_ERROR_P(s))
        return s;
    r->rx_timer = n;

    /* The time-out thread, paced by its BRG. */
    q = zvi::sw_ts::granted(a->tgu, r->timeout_request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    n = q->tgu;
    const ZV_U32 b = q->brg;
    ZV_U32 clock = 0;
    (void)ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &clock);
    /* 64 bits: a long period times the clock overflows 32 bits before the division. */
    const ZV_U64 factors = ZV_U64{ZVI_HwBrgSysClockDivisorFactorGet()} * ZVI_HwBrgDivisorFactorGet() * 1000u;
    const ZV_U64 d = factors ? ZV_U64{clock / 1000u} * r->system.timeout_period / factors : ZV_U64{0xFFFFFFFFu};
    a->brg[b].state = ZVI_BRG_STATE_IN_USE;
    a->brg[b].divisor = d >= 1 && d <= 0x10000u
                            ? (0x80000000u | static_cast<ZV_U32>(d - ZVI_HwBrgDivisorDecrement()))
                            : 0x8000FFFFu;
    ZVI_tgu_entry &to = a->tgu->entry[n];
    to.word1 = (ZV_U32{r->system.max_groups} & 0x7FFFu) | 0x8000u;
    to.serial_id = 0;
    if (ZV_status s = zvi::sw_ts::thread_pc(chip, kTimeoutEntryPoint, n, &pc); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguBrgRmux(n, b, &mux); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguThreadModeSet(a->tgu, n, 1, 2, mux, 0, 0, pc, 0); ZV_ERROR_P(s))
        return s;
    to.owner = kTimeoutMode;
    r->timeout_timer = n;
    return ZV_OK;
}

/* ---- commit ---- */

ZV_status ZVI_GbondAtmSystemCommit(ZV_U32 chip)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_GBOND_SYSTEM_NOT_INITIALIZED);
    const ZV_U32 G = r->system.max_groups, L = r->system.max_links;
    const bool both = (r->system.upi_ports & 3u) == 3u;

    /* 1. Statistics. */
    if (!take(chip, ZVI_GBOND_VBUS_STATS, 16u * G, 16, r->group_stats))
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    for (ZV_U32 p = 0; p < ZVI_GBOND_PORTS; p++)
        if (r->system.upi_ports & (1u << p))
            if (!take(chip, ZVI_GBOND_VBUS_STATS, ZVI_GBOND_LINK_STATS_BYTES, 32, r->port[p].link_stats))
                return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    /* 2. Link and ring tables per port. */
    for (ZV_U32 p = 0; p < ZVI_GBOND_PORTS; p++)
        if (r->system.upi_ports & (1u << p))
            if (ZV_status s = port_tables(chip, *r, p, both || p == 0 ? kPortPhyFirst[p] : kPortPhyFirst[1]);
                ZV_ERROR_P(s))
                return s;
    /* 3. Link records, group tables, sequence tables. */
    if (!take(chip, ZVI_GBOND_VBUS_TABLES, 16u * L, 16, r->link_records) ||
        !take(chip, ZVI_GBOND_VBUS_TABLES, 4u * G, 4, r->group4) ||
        !take(chip, ZVI_GBOND_VBUS_TABLES, 16u * G, 16, r->group16) ||
        !take(chip, ZVI_GBOND_VBUS_TABLES, 8u * G, 8, r->group8) ||
        !take(chip, ZVI_GBOND_VBUS_SEQ, 4u * seq_entries(*r) * G, 256, r->seq))
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    /* 4. */
    free_lists(*r);
    /* 5. */
    ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    for (ZV_U32 g = 0; g < G; g++)
        if (ZV_status s = ZVI_TptAllocateGbond(tpt, g); ZV_ERROR_P(s))
            return s;
    /* 6. The ports must be ATM ports the firmware bonds over, and agree. */
    const ZVI_gbond_port &main = r->port[ZVI_GbondBondingPort(r)];
    if (main.kind != 10 && main.kind != 13 && main.kind != 14)
        return ZVI_ERROR(ZV_ERR_GBOND_INVALID_UPI_CONFIGURATION);
    if (both && (r->port[1].kind != main.kind || r->port[1].tcpt_mode != main.tcpt_mode))
        return ZVI_ERROR(ZV_ERR_GBOND_INVALID_UPI_CONFIGURATION);
    /* 7. Publish. The firmware numbers the groups from 128: each base is 128 entries early. */
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (const ZVI_gbond_port &p : r->port) {
        if (!p.used)
            continue;
        const ZV_U32 b = ZV_U32{p.ta_block} << 5;
        for (auto [k, bus] : {std::pair{kTaLinkTable, p.link_table.bus}, std::pair{kTaRingTable, p.ring_table.bus},
                              std::pair{kTaLinkStats, p.link_stats.bus}})
            if (ZV_status s = ZVI_TaResBSet(ta, b | k, bus); ZV_ERROR_P(s))
                return s;
    }
    const ZV_U32 F = ZVI_GBOND_FW_GROUP_FIRST;
    for (auto [k, bus] : {std::pair{kTaGroup16, r->group16.bus - 16u * F}, std::pair{kTaGroup4, r->group4.bus - 4u * F},
                          std::pair{kTaGroupStats, r->group_stats.bus - 16u * F},
                          std::pair{kTaGroup8, r->group8.bus - 8u * F}})
        if (ZV_status s = ZVI_TaResBSet(ta, k, bus); ZV_ERROR_P(s))
            return s;
    /* 8. The receive timer's parameter 1 gets serial 2's id, which the
       serial's profile gives only now that the port's serials have theirs. */
    if (ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(chip); tgu && r->rx_timer < ZVI_TGU_COUNT) {
        ZVI_tgu_entry &rx = tgu->entry[r->rx_timer];
        ZV_U32 word = rx.serial_id;
        if (ZV_status s = add_second_serial(chip, *r, word); ZV_ERROR_P(s))
            return s;
        if (word != rx.serial_id) {
            const auto window = zvi::window(ZVI_SITE, chip);
            if (!window)
                return window.status();
            rx.serial_id = word;
            zvi::tgu::SerialId::write(ZVI_HwTguBase(*window, r->rx_timer), word);
        }
    }
    r->committed = 1;
    return ZV_OK;
}

} // extern "C"
