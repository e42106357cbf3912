/*
 * The ZMUX interface: record, device-number pools, port lookup table,
 * commit, peripheral block, statistics and the devices' lookup entries (see
 * zvi_upi_zmux.h).
 */
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi_zmux"
#include "core/zvi_status.h"

#include <cstdio>
#include <cstdlib>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_1/upi/zvi_upi_zmux.h"
#include "zdrv_upi_atm.h"
#include "zvl_access.h"

namespace {

using Services = ZVI_service_ops;

constexpr ZV_U32 kFeatureLargeZmux = 140;
constexpr ZV_U32 kMaxPackets = 2048, kMaxAtm = 128;
constexpr ZV_U32 kMaxPacketsLarge = 8064, kMaxAtmLarge = 336;
constexpr ZV_U32 kLimitAtm = 8, kLimitPackets = 16;
constexpr ZV_U32 kVbusTable = 12, kVbusStats = 11, kVbusPeripheral = 18;
// 16,384 entries of 4 bytes make 65,536 bytes.
constexpr ZV_U32 kTableBytes = ZVI_ZMUX_LOOKUP_ENTRIES * 4;
constexpr ZV_U32 kStatsBytes = 32, kPeripheralBytes = 12;
// The table and statistics words are relative to the port's TA page, so page 2 puts the table
// address in word 2 * 32 + 16 = 80. The peripheral word is absolute and does not depend on the
// page.
constexpr ZV_U32 kTaPage = 32, kTaTable = 16, kTaStats = 12, kTaPeripheral = 235;
// 11 PHY bits and 3 device bits give 14 index bits, which is exactly the 16,384 entries of the
// table. A change here must keep ZVI_ZMUX_LOOKUP_ENTRIES in step.
constexpr ZV_U32 kPhyMask = 0x7FF, kDeviceShift = 11, kDeviceMask = 0x7;
constexpr ZV_U32 kIdDeviceShift = 16;
constexpr ZV_U32 kIdShaping = 30, kIdFieldA = 25, kIdFieldB = 26;
constexpr ZV_U32 kIdHierShaping = 1u << kIdShaping; /* ATM devices: shaping mode 1 (bit 31 marks every ZMUX device) */
constexpr ZV_U32 kEntryShared = 0x4000, kEntryExtHeader = 0x0800, kEntryBit25 = 0x0100;
// The bits that outlive enabling and disabling a line and go only when its device is deleted.
constexpr ZV_U32 kEntryKeep = ZVI_ZMUX_ENTRY_BUSY | kEntryShared;
constexpr ZV_U32 kZmuxStatsCounters = 5;
/* ZV_stats_zmux counter k comes from chip counter kStatsSource[k]. */
constexpr ZV_U32 kStatsSource[kZmuxStatsCounters] = {3, 4, 5, 1, 0};

ZVI_zmux_record *slot_of(ZV_U32 chip) { return zvi::find<zvi::slot::Zmux>(chip); }

void slot_set(ZV_U32 chip, ZVI_zmux_record *r) { (void)zvi::install<zvi::slot::Zmux>(ZVI_SITE, chip, r); }

bool atm_type(ZV_U32 type) { return type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_NO_TPT || type == ZVI_DEV_ATM_UPI; }

/* The pool over n numbers, full and in order; n = 0: empty, no links. */
bool pool_build(ZVI_zmux_pool &p, ZV_U32 n)
{
    p.count = n;
    p.link = nullptr;
    // Set before the early return, so that an empty pool, or one whose allocation failed, already
    // reads as exhausted to ZVI_ZmuxPoolTake.
    p.head = p.tail = ZVI_ZMUX_POOL_END;
    if (n == 0)
        return true;
    p.link = static_cast<ZV_U32 *>(std::malloc(sizeof(ZV_U32) * n));
    if (!p.link)
        return false;
    // Each link names the next free number: for n = 3 the links are 1, 2, end. The port create
    // caps n at 8,064, so no real number can equal the end mark 0xFFFF.
    for (ZV_U32 i = 0; i < n; i++)
        p.link[i] = i + 1 < n ? i + 1 : ZVI_ZMUX_POOL_END;
    p.head = 0;
    p.tail = n - 1;
    return true;
}

// Also takes a half-built record: the record comes from calloc, so a pool that was not built has a
// null link, which free ignores.
void record_free(ZVI_zmux_record *r)
{
    if (!r)
        return;
    std::free(r->atm.link);
    std::free(r->packet.link);
    std::free(r);
}

uintptr_t entry_of(const ZVI_zmux_record &r, ZV_U32 phy, ZV_U32 device)
{
    // The masks wrap an out-of-range line onto another line's entry, so a caller that must refuse
    // such a line checks it first, as device_entry does. Device 2, PHY 5 is index 2 << 11 | 5 =
    // 4101, at byte offset 16404.
    return r.table + 4u * ((device & kDeviceMask) << kDeviceShift | (phy & kPhyMask));
}

/* A device's number in its pool: its ZMUX PHY (known before its handle is). */
ZV_U32 number_of(const ZVI_device_record &d) { return d.zmux_phy; }

ZVI_upi_port_record *port_of(ZV_U32 chip, const ZVI_device_record &d)
{
    return ZVI_UpiPortRecord(chip, zvi::handle_index(d.port));
}

/* The lookup entry of a device's line; 0 before the commit or for a line
   outside the table. */
uintptr_t device_entry(const ZVI_zmux_record &r, const ZVI_device_record &d)
{
    /* the ZMUX id keeps the framer device in bits 23-16 and the PHY in bits 15-0 */
    const ZV_U32 phy = d.multi_phy & 0xFFFFu, device = (d.multi_phy >> kIdDeviceShift) & 0xFFu;
    // Compared unmasked, because entry_of would otherwise fold PHY 0x800 onto PHY 0 of the same
    // device.
    if (!r.table || phy > kPhyMask || device > kDeviceMask)
        return 0;
    return entry_of(r, phy, device);
}

} // namespace

extern "C" {

ZVI_zmux_record *ZVI_ZmuxRecord(ZV_U32 chip) { return slot_of(chip); }

ZV_status ZVI_ZmuxPoolTake(ZVI_zmux_pool *p, ZV_U32 *number)
{
    if (!p || p->head == ZVI_ZMUX_POOL_END || p->head >= p->count)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZV_U32 n = p->head;
    p->head = p->link[n];
    // Taking the last number empties the list, and the tail is reset along with the head so that
    // it does not keep naming a number that is now in use.
    if (p->head == ZVI_ZMUX_POOL_END)
        p->tail = ZVI_ZMUX_POOL_END;
    // A number in use links to nothing; both ways of putting it back write this link afresh.
    p->link[n] = ZVI_ZMUX_POOL_END;
    *number = n;
    return ZV_OK;
}

// Appending at the tail makes a freed number the last to be reused: with 1, 2 free, giving 0 back
// yields 1, 2, 0. The number must not be on the list already, since relinking one from the middle
// would drop those behind it.
void ZVI_ZmuxPoolGive(ZVI_zmux_pool *p, ZV_U32 n)
{
    if (!p || n >= p->count)
        return;
    // On an empty list the tail is the end mark and cannot serve as an index, so the number
    // becomes the head instead.
    if (p->head == ZVI_ZMUX_POOL_END)
        p->head = n;
    else
        p->link[p->tail] = n;
    p->tail = n;
    p->link[n] = ZVI_ZMUX_POOL_END;
}

void ZVI_ZmuxPoolReturn(ZVI_zmux_pool *p, ZV_U32 n)
{
    if (!p || n >= p->count)
        return;
    p->link[n] = p->head;
    // A list that was empty needs its tail set as well, because the next ZVI_ZmuxPoolGive indexes
    // the links with it.
    if (p->head == ZVI_ZMUX_POOL_END)
        p->tail = n;
    p->head = n;
}

ZV_status ZVI_ZmuxPortCreate(ZV_U32 chip, ZV_U32 port, ZV_port_upi_zmux_ext *extension)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    // The limits are an array with one element per port, so the port is checked before it is used
    // as an index.
    if (!limits || port >= ZVI_UPI_PORTS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* one ZMUX interface per chip: its record, table and TA words exist once */
    if (slot_of(chip))
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    const ZV_U32 n = limits[port].word[kLimitPackets], m = limits[port].word[kLimitAtm];
    const bool large = ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureLargeZmux) != 0;
    // Both limits are checked before anything is allocated; this bound also lets the counts fit
    // the record's 16-bit fields below.
    if (n > (large ? kMaxPacketsLarge : kMaxPackets) || m > (large ? kMaxAtmLarge : kMaxAtm))
        return zvi::raise(site, ZV_ERR_DEVICE);
    auto *r = static_cast<ZVI_zmux_record *>(std::calloc(1, sizeof(ZVI_zmux_record)));
    if (!r)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    if (!pool_build(r->atm, m) || !pool_build(r->packet, n)) {
        record_free(r);
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    }
    r->packet_devices = static_cast<ZV_U16>(n);
    r->atm_devices = static_cast<ZV_U16>(m);
    r->port = static_cast<ZV_U16>(port);
    // Until the install succeeds the record belongs to this function and is freed here. Afterwards
    // the registry slot refers to it, and a failure has to go through ZVI_ZmuxPortRemove, which
    // empties the slot too.
    if (ZV_status s = zvi::install<zvi::slot::Zmux>(site, chip, r); ZV_ERROR_P(s)) {
        record_free(r);
        return s;
    }
    // Without an extension there is no maximum SDU to register and no transparent set-up to run,
    // so the record alone completes the port.
    if (!extension)
        return ZV_OK;
    ZV_status s = ZVI_PsuMaxSduRegister(chip, extension->max_sdu);
    if (!ZV_ERROR_P(s))
        s = zvi::module_call<&Services::zmux_trans_init>(ZV_status{ZV_OK}, chip, port,
                                                         static_cast<const void *>(extension));
    if (ZV_ERROR_P(s))
        ZVI_ZmuxPortRemove(chip, port); /* a refused port keeps no ZMUX record */
    return s;
}

void ZVI_ZmuxPortRemove(ZV_U32 chip, ZV_U32 port)
{
    ZVI_zmux_record *r = slot_of(chip);
    // Only the port that owns the record may drop it. When a second ZMUX port is refused as a
    // duplicate, cleaning up that port leaves the first one's record in place.
    if (r && r->port == port) {
        record_free(r);
        slot_set(chip, nullptr);
    }
}

// Drops the record whichever port owns it; on a chip without one this does nothing, since
// record_free accepts null.
void ZVI_ZmuxRelease(ZV_U32 chip)
{
    record_free(slot_of(chip));
    slot_set(chip, nullptr);
}

ZV_status ZVI_ZmuxCommit(ZV_U32 chip)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_zmux_record *r = slot_of(chip);
    if (!r)
        return ZV_OK;
    // Transparent devices are counted by their own module and not in the record, so an interface
    // that carries nothing else still passes the check below.
    const ZV_U32 trans = zvi::module_value<&Services::zmux_trans_devices>(0u, chip);
    if (r->atm_devices == 0 && r->packet_devices == 0 && trans == 0)
        return zvi::raise(site, ZV_ERR_ZMUX_PORT_NOT_INIT);
    const uintptr_t table = ZVI_host_malloc(chip, kVbusTable, kTableBytes, 4);
    if (!table)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    // The table is filled before its address goes into the TA words, so the chip is not pointed at
    // entries with arbitrary contents.
    ZVI_ZmuxLookupTableFill(table, ZVI_ZMUX_LOOKUP_ENTRIES);
    // From here on device_entry returns real addresses, which is what lets devices be entered,
    // enabled and disabled.
    r->table = table;
    r->table_bus = ZVI_get_zelbus_from_host(chip, kVbusTable, table);
    // An address supplied earlier through ZVI_ZmuxPeripheralInit is kept; a block is allocated and
    // zeroed only when there is none.
    if (r->peripheral == 0) {
        const uintptr_t block = ZVI_host_malloc(chip, kVbusPeripheral, kPeripheralBytes, kPeripheralBytes);
        if (!block)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        for (ZV_U32 i = 0; i < kPeripheralBytes; i += 4)
            zvl_be_store32(block + i, 0);
        r->peripheral = ZVI_get_zelbus_from_host(chip, kVbusPeripheral, block);
    }
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    const ZV_U32 page = ZVI_UpiTaPageNumGet(r->port);
    if (ZV_status s = ZVI_TaResBSet(ta, page * kTaPage + kTaTable, r->table_bus); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_TaResBSet(ta, kTaPeripheral, r->peripheral); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_TptAllocateZmux(ZVI_TptGet(chip), r->atm_devices, r->packet_devices); ZV_ERROR_P(s))
        return s;
    // With ATM devices the PHY statistics block comes from the ATM side, and ZV_ZmuxPortStatistics
    // asks for it there. Only an interface without them needs its own block, cleared before its
    // address is published.
    if (r->atm_devices == 0) {
        const uintptr_t stats = ZVI_host_malloc(chip, kVbusStats, kStatsBytes, kStatsBytes);
        if (!stats)
            return zvi::raise(site, ZV_ERR_PHY_STATS_ALLOCATION);
        for (ZV_U32 i = 0; i < kStatsBytes; i += 4)
            zvl_be_store32(stats + i, 0);
        r->stats = stats;
        r->stats_bus = ZVI_get_zelbus_from_host(chip, kVbusStats, stats);
        if (ZV_status s = ZVI_TaResBSet(ta, page * kTaPage + kTaStats, r->stats_bus); ZV_ERROR_P(s))
            return s;
    }
    // Runs last, when the lookup table and the TA words that transparent lines depend on are in
    // place.
    return zvi::module_call<&Services::zmux_trans_commit>(ZV_status{ZV_OK}, chip);
}

ZV_status ZVI_ZmuxPeripheralInit(ZV_handle port, void *record)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_zmux_record *r = slot_of(zvi::handle_chip(port));
    if (!r)
        return zvi::raise(site, ZV_ERR_ZMUX_PORT_NOT_INIT);
    if (!record)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The word lands in the same field as the bus address the commit computes, so it has to be a
    // chip address and must be set before the commit. A zero counts as not supplied, and the
    // commit then allocates a block itself.
    r->peripheral = static_cast<const ZV_peripheral_zmux *>(record)->word;
    return ZV_OK;
}

ZV_status ZV_ZmuxPortStatistics(ZV_stats_zmux *statistics, ZV_handle port)
{
    const zvi::Site site = ZVI_SITE;
    if (!statistics)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(port));
    if (!call)
        return call.status();
    const ZV_U32 chip = call.chip().index();
    const ZVI_zmux_record *r = slot_of(chip);
    const ZVI_upi_port_record *p = r ? ZVI_UpiPortRecord(chip, r->port) : nullptr;
    // Besides the record, the handle must name the very port that owns it; another port of the
    // same chip is refused instead of being given this port's counters.
    if (!r || !p || p->zmux_kind == 0 || zvi::handle_index(port) != r->port)
        return zvi::raise(site, ZV_ERR_ZMUX_PORT_NOT_INIT);
    uintptr_t block = r->stats;
    if (r->atm_devices != 0) /* the ATM port group's PHY statistics, which the ATM commit lays out */
        (void)zvi::for_each_module<&Services::atm_phy_stats>([&](auto fn) {
            block = fn(chip, ZV_U32{r->port});
            // The result stays true as long as no module has supplied a block address.
            return block == 0;
        });
    if (!block)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // Each chip counter is 16 bits wide and is extended into a 64-bit total that the caller's
    // structure holds as high word, low word. The caller therefore passes the same structure every
    // time, and must read before a counter can wrap twice, since only one wrap is detected.
    for (ZV_U32 k = 0; k < kZmuxStatsCounters; k++) {
        ZV_U32 *t = statistics->counter[k];
        const ZV_U32 c = zvl_be_load16(block + 2u * kStatsSource[k]);
        const ZV_U32 old = t[1];
        // A reading below the low 16 bits of the old total means the counter wrapped, so 0x10000
        // is added. Old 0x0001FFF0 with reading 5 gives 5 + 0x10000 + 0x10000 = 0x00020005. Old
        // 0xFFFFFFF0 with reading 5 gives 0x100000005, whose top bit carries into the high word;
        // this is why the sum is 64 bits wide.
        const ZV_U64 low = ZV_U64{c} + (old & 0xFFFF0000u) + ((c < (old & 0xFFFFu)) ? 0x10000u : 0u);
        const ZV_U64 total = (ZV_U64{t[0]} << 32) + low;
        t[0] = static_cast<ZV_U32>(total >> 32);
        t[1] = static_cast<ZV_U32>(total);
    }
    return ZV_OK;
}

/* ---- lookup entries ---- */

void ZVI_ZmuxLookupTableFill(uintptr_t table, ZV_U32 entries)
{
    for (ZV_U32 i = 0; i < entries; i++)
        zvl_be_store32(table + 4u * i, ZVI_ZMUX_ENTRY_UNUSED);
}

// Succeeds even when there is no table and reports that case as entry 0, so callers must test the
// address and not the status. ZVI_ZmuxPortLookupEntryFind turns the same case into an error.
ZV_status ZVI_ZmuxPortLookupEntryGet(ZV_U32 chip, ZV_U32 phy, ZV_U32 device, uintptr_t *entry)
{
    const ZVI_zmux_record *r = slot_of(chip);
    *entry = r && r->table ? entry_of(*r, phy, device) : 0;
    return ZV_OK;
}

ZV_status ZVI_ZmuxPortLookupEntryFind(ZV_U32 chip, ZV_U32 phy, ZV_U32 device, uintptr_t *entry)
{
    if (ZV_status s = ZVI_ZmuxPortLookupEntryGet(chip, phy, device, entry); ZV_ERROR_P(s))
        return s;
    if (*entry)
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZMUX_PORT_NOT_INIT);
}

ZV_status ZVI_ZmuxPortLookupEntryCreate(uintptr_t entry, ZV_U32 number, ZV_U32 low, ZV_U32 byte1, ZV_U32 protocol)
{
    // Overwrites the whole entry without looking at the old one, so the caller checks first that
    // it is free. Number 0x12, byte1 0x34, low 0 and protocol 4 give 0x0012B404, where the B is
    // the 3 of byte1 with the in-use bit added.
    zvl_be_store32(entry, number << 16 | (byte1 & 0xFFFFu) << 8 | (low & 0xFFFFu) | ZVI_ZMUX_ENTRY_BUSY | protocol);
    return ZV_OK;
}

// Sets the given bits when set is nonzero and clears them otherwise, leaving the rest of the word
// alone. The load and the store are separate accesses, so two updates of one entry must not
// overlap.
void ZVI_ZmuxPortLookupEntryUpdate(uintptr_t entry, ZV_U32 bits, ZV_U32 set)
{
    const ZV_U32 w = zvl_be_load32(entry) & ~bits;
    zvl_be_store32(entry, set ? w | bits : w);
}

ZV_U32 ZVI_ZmuxPortLookupEntryBusy(uintptr_t entry) { return (zvl_be_load32(entry) & ZVI_ZMUX_ENTRY_BUSY) ? 1u : 0u; }

// Wipes the device number and flags too, whereas ZVI_ZmuxDeviceDelete only clears the in-use and
// shared bits of a line that is already disabled.
void ZVI_ZmuxPortLookupEntryClear(uintptr_t entry) { zvl_be_store32(entry, ZVI_ZMUX_ENTRY_UNUSED); }

void ZVI_ZmuxPortLookupEntryDisplay(uintptr_t entry, ZV_U32 indent)
{
    const ZV_U32 w = zvl_be_load32(entry);
    // On an enabled ATM line bits 12 and 13 hold the port's lcn and bit17 lookup flags, as
    // ZVI_ZmuxDeviceEnable writes them.
    const ZV_U32 tx = (w >> 12) & 1, rx = (w >> 13) & 1, cr = (w >> 11) & 1, protocol = w & 0xFF;
    ZVI_Dump_string(indent, indent, "Zmux port lookup entry", "");
    ZVI_Dump_unsigned_int(indent, indent, "Entry", &w);
    ZVI_Dump_unsigned_int(indent + 1, indent + 1, "Tx Dis bit", &tx);
    ZVI_Dump_unsigned_int(indent + 1, indent + 1, "Rx Dis bit", &rx);
    ZVI_Dump_unsigned_int(indent + 1, indent + 1, "CR_TS_USED bit", &cr);
    ZVI_Dump_unsigned_int(indent + 1, indent + 1, "Protocol", &protocol);
}

// Splits the packed form in which the device directly follows the 11 PHY bits: 0x1805 is device 3,
// PHY 5. A device record's multi_phy keeps the device at bit 16 instead and must not be passed
// here.
void ZVI_ZmuxPhyAndDeviceGet(ZV_U32 zmux_id, ZV_U32 *phy, ZV_U32 *device)
{
    *phy = zmux_id & kPhyMask;
    *device = (zmux_id >> kDeviceShift) & kDeviceMask;
}

/* ---- devices ---- */

ZV_status ZVI_ZmuxAtmDeviceParam(ZV_U32, const void *config)
{
    const auto *c = static_cast<const ZV_device_zmux_atm *>(config);
    // The bound on zmux_field_a matters to atm_param, which shifts the value to bit 25 without a
    // mask; a 2 would land in bit 26, the place of field b.
    if (!c || c->rx_slave_address != 0 || c->tx_slave_address != 0 || c->vp_vc_blocks != nullptr || c->zmux_field_a > 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZV_OK;
}

/* Frame Relay devices are not offered on a ZMUX interface. */
ZV_status ZVI_ZmuxFrDeviceParam(ZV_U32, const void *) { return ZVI_ERROR(ZV_ERR_CONFIG); }

ZV_status ZVI_ZmuxDeviceCreate(ZV_U32 chip, ZVI_device_record *d)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_zmux_record *r = slot_of(chip);
    if (!r || !d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const uintptr_t e = device_entry(*r, *d);
    if (!e)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 old = zvl_be_load32(e);
    if (old & ZVI_ZMUX_ENTRY_BUSY)
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    // An entry can be free of the in-use bit and still carry a protocol. Such a line is not in the
    // disabled state a new device has to start from, so it is refused separately.
    if ((old & 0xFFu) != ZVI_ZMUX_PROTO_NONE)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    const ZV_U32 id = d->multi_phy;
    switch (d->type) {
    case ZVI_DEV_ATM:
    case ZVI_DEV_ATM_UPI: {
        ZV_U32 ext = 0;
        if (ZV_status s = zvi::module_call<&Services::upi_atm_zmux_setup>(ZV_status{ZV_OK}, chip, d, &ext);
            ZV_ERROR_P(s))
            return s;
        // The protocol byte stays 0xFF, so the line is reserved but carries nothing until it is
        // enabled. A fresh entry 0x000000FF becomes 0x000080FF, or 0x0000C8FF with both the
        // extended header and shaping mode 1.
        const ZV_U32 keep = old & ~(kEntryExtHeader | kEntryShared | ZVI_ZMUX_ENTRY_BUSY);
        zvl_be_store32(e, keep | ZVI_ZMUX_ENTRY_BUSY | (ext ? kEntryExtHeader : 0u) |
                              (((id >> kIdShaping) & 1u) ? kEntryShared : 0u));
        return ZV_OK;
    }
    case ZVI_DEV_ATM_NO_TPT:
        // The shift leaves only the low 16 bits of the id, the PHY, in the number field: PHY 5
        // gives 0x000580FF. Enabling the line later replaces this with the device's pool number.
        zvl_be_store32(e, id << 16 | ZVI_ZMUX_ENTRY_BUSY | (old & 0xFFu));
        return ZV_OK;
    case ZVI_DEV_HDLC:
    case ZVI_DEV_FR:
        /* the packet layer sets the device up under its number before the line is in use */
        if (ZV_status s = zvi::module_call<&Services::zmux_pkt_device_setup>(ZV_status{ZV_OK}, chip, d, number_of(*d));
            ZV_ERROR_P(s))
            return s;
        zvl_be_store32(e, (old & ~kEntryShared) | ZVI_ZMUX_ENTRY_BUSY);
        return ZV_OK;
    default:
        return zvi::raise(site, ZV_ERR_DEVICE);
    }
}

// Devices created before the commit had no table to go into, so they are entered here in one pass,
// and the table must therefore exist already. The first failure ends the pass, and lines entered
// before it stay in the table.
ZV_status ZVI_DeviceCommitZmux(ZV_U32 chip)
{
    if (!slot_of(chip))
        return ZV_OK;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    for (ZV_U32 k = ZVI_DEVICE_ZMUX_ATM; k <= ZVI_DEVICE_LAST; k++) {
        const ZVI_registry_resource_entry &e = c.entry(k);
        if (!(e.state & ZVI_DEVICE_STATE_CREATED) || !e.object)
            continue;
        auto *d = static_cast<ZVI_device_record *>(e.object);
        // Devices on other interfaces share these resource entries; the ZMUX mark in multi_phy
        // picks out the ones that have a line here.
        if (!(d->multi_phy & ZVI_MULTI_PHY_ZMUX))
            continue;
        if (ZV_status s = ZVI_ZmuxDeviceCreate(chip, d); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_ZmuxDeviceEnable(ZV_U32 chip, ZVI_device_record *d)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_zmux_record *r = slot_of(chip);
    const uintptr_t e = r && d ? device_entry(*r, *d) : 0;
    if (!e)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 old = zvl_be_load32(e);
    // Any protocol other than 0xFF means the line is running, so a second enable is refused and
    // does not rewrite a live entry.
    if ((old & 0xFFu) != ZVI_ZMUX_PROTO_NONE)
        return zvi::raise(site, ZV_ERR_ZMUX_DEVICE_ALREADY_ENABLED);
    const ZV_U32 number = number_of(*d) << 16;
    // Bit 25 of the ZMUX id moves to bit 8 of the entry. Reading it from the id at each enable is
    // why ZVI_ZmuxDeviceModify has to keep the id up to date.
    const ZV_U32 bit25 = ((d->multi_phy >> kIdFieldA) & 1u) ? kEntryBit25 : 0u;
    ZV_U32 w = 0;
    switch (d->type) {
    case ZVI_DEV_ATM:
    case ZVI_DEV_ATM_UPI: {
        const ZVI_upi_port_record *p = port_of(chip, *d);
        if (!p)
            return zvi::raise(site, ZV_ERR_PORT);
        // Only the in-use and shared bits carry over from the old word; the rest comes from the
        // device and its port. Number 3 on old word 0x0000C0FF, with id bit 25 set and the port
        // flags clear, gives 0x0003C100.
        w = number | (old & kEntryKeep) | ZV_U32{p->cell_flag & 1u} << 10 | ZV_U32{p->lookup.bit17 & 1u} << 13 |
            ZV_U32{p->lookup.lcn & 1u} << 12 | ZV_U32{p->lookup.vp & 1u} << 9 | bit25 | ZVI_ZMUX_PROTO_ATM;
        break;
    }
    case ZVI_DEV_HDLC:
        w = number | (old & kEntryKeep) | bit25 | ZVI_ZMUX_PROTO_HDLC;
        break;
    case ZVI_DEV_FR: {
        // The lookup byte fills bits 15-8, the same byte that holds the in-use bit and the id
        // flag, and all of them are combined by OR.
        const ZV_U32 lookup = zvi::module_value<&Services::upi_fr_lookup_byte>(ZV_U32{0}, d) & 0xFFu;
        w = number | (old & kEntryKeep) | lookup << 8 | bit25 | ZVI_ZMUX_PROTO_FR;
        break;
    }
    case ZVI_DEV_ATM_NO_TPT:
        // This type takes neither the shared bit nor the id flag: number 5 on an entry in use
        // gives 0x00058005.
        w = number | (old & ZVI_ZMUX_ENTRY_BUSY) | ZVI_ZMUX_PROTO_TYPE6;
        break;
    default:
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    }
    // The new word is complete before this single store, so number, flags and protocol take effect
    // together.
    zvl_be_store32(e, w);
    return ZV_OK;
}

ZV_status ZVI_ZmuxDeviceDisable(ZV_U32 chip, ZVI_device_record *d)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_zmux_record *r = slot_of(chip);
    const uintptr_t e = r && d ? device_entry(*r, *d) : 0;
    if (!e)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 old = zvl_be_load32(e);
    switch (old & 0xFFu) {
    case ZVI_ZMUX_PROTO_NONE:
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_DISABLED);
    case 0:
    case 1:
    case 2:
    case 3:
        // Number and lookup flags are dropped, which loses nothing because the enable builds them
        // again from the device. 0x0003C100 becomes 0x0000C0FF, still in use, so the line remains
        // reserved for its device.
        zvl_be_store32(e, (old & kEntryKeep) | ZVI_ZMUX_PROTO_NONE);
        return ZV_OK;
    case ZVI_ZMUX_PROTO_TYPE6:
        // Keeps all of bits 15-8, not just the in-use and shared bits: 0x00058005 becomes
        // 0x000080FF.
        zvl_be_store32(e, (old & 0xFF00u) | ZVI_ZMUX_PROTO_NONE);
        return ZV_OK;
    default: /* transparent lines are switched by their own devices */
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    }
}

ZV_status ZVI_ZmuxDeviceModify(ZVI_registry_resource_entry *slot, ZV_U32 mask, ZV_U32 type, void *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!ZVI_RegistryGlobalLockAfterSysCommit())
        return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (type != ZVI_DEV_ATM)
        return ZV_OK;
    auto *d = slot ? static_cast<ZVI_device_record *>(slot->object) : nullptr;
    const auto *c = static_cast<const ZV_device_zmux_atm *>(config);
    if (!d || !c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(d->port);
    auto *atm = zvi::device_record<ZVI_atm_device_head>(d);
    // The requested changes are applied in turn, and a failure returns at once, leaving the
    // earlier ones in effect.
    if (mask & ZV_UPI_ATM_MOD_TX)
        if (ZV_status s = zvi::module_call<&Services::upi_atm_zmux_tx>([&site] { return zvi::raise(site, ZV_ERR_DEVICE); },
                                                                      d, c->tx_param, c->tx_bit_rate);
            ZV_ERROR_P(s))
            return s;
    if (mask & ZV_UPI_ATM_MOD_HIER_TABLE) {
        // Without shaping mode 1 the device has no hierarchical shaping whose table could be
        // replaced.
        if (!(d->multi_phy & kIdHierShaping))
            return zvi::raise(site, ZV_ERR_HIERARCHICAL_SHAPING_DISABLED);
        if (ZV_status s = ZVI_AsuHierShapingTableModify(chip, atm, c->hier_shaping_table); ZV_ERROR_P(s))
            return s;
    }
    if (mask & ZV_UPI_ATM_MOD_ZMUX_FIELD_A) {
        // Id and entry are changed together. If only the entry changed, the next disable would
        // drop the bit and the next enable would bring back the old value from the id.
        d->multi_phy = (d->multi_phy & ~(1u << kIdFieldA)) | ZV_U32{c->zmux_field_a & 1u} << kIdFieldA;
        const ZVI_zmux_record *r = slot_of(chip);
        if (const uintptr_t e = r ? device_entry(*r, *d) : 0)
            ZVI_ZmuxPortLookupEntryUpdate(e, kEntryBit25, c->zmux_field_a & 1u);
    }
    if (mask & ZV_UPI_ATM_MOD_IDLE_FORMAT)
        if (ZV_status s = ZVI_HierIdleFormatModify(atm, c->zmux_field_c); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZVI_ZmuxDeviceDelete(ZV_U32 chip, ZVI_device_record *d)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_zmux_record *r = slot_of(chip);
    if (!r || !d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* Everything that can refuse is asked before anything changes: a refused
       delete leaves the device whole (entry in use, number held, shaping and
       TPT entry in place), so it keeps working and a later delete can
       succeed. Before the commit no table exists: only the number goes back. */
    const uintptr_t e = r->table ? device_entry(*r, *d) : 0;
    if (r->table && (!e || !(zvl_be_load32(e) & ZVI_ZMUX_ENTRY_BUSY)))
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    /* An enabled line (its protocol byte set, whatever direction the enable
       named) stays with its device: deleted, the line would keep carrying
       traffic for a number the pool hands out again. */
    if (e && (zvl_be_load32(e) & 0xFFu) != ZVI_ZMUX_PROTO_NONE)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    const bool atm = atm_type(d->type);
    // Only an ATM device in shaping mode 1 owns shaping resources and a TPT entry to clear; for
    // the others the delete comes down to the entry and the number.
    const bool hier = atm && (d->multi_phy & kIdHierShaping);
    auto *head = hier ? zvi::device_record<ZVI_atm_device_head>(d) : nullptr;
    ZVI_tpt *tpt = nullptr;
    ZV_U32 tpt_index = ZVI_TPT_NO_INDEX;
    if (hier) {
        if (ZVI_AsuHierRateTableUnfreeable(chip, head))
            return zvi::raise(site, ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE);
        // Before the commit tpt stays null, which makes the step below skip the TPT clearing.
        if (ZVI_RegistryGlobalLockAfterSysCommit()) {
            tpt = ZVI_TptGet(chip);
            tpt_index = ZVI_TptIndexAtm(chip, tpt, r->port, 0, ZVI_MULTI_PHY_ZMUX, d->zmux_phy);
            if (!tpt || ZVI_TptEntryHost(chip, tpt_index) == 0)
                return zvi::raise(site, ZV_ERR_ZDRV);
        }
    }
    /* The shaping first: should the chip memory refuse its rate table after
       all, the entry and the number are still the device's. */
    if (hier) {
        if (ZV_status s = ZVI_AsuHierResourceFree(chip, 0, head); ZV_ERROR_P(s))
            return s;
        if (tpt)
            if (ZV_status s = ZVI_TptClear(tpt, chip, tpt_index, 0, 0, 0); ZV_ERROR_P(s))
                return s;
    }
    // The protocol byte is known to be 0xFF here, so clearing these two bits is enough for
    // ZVI_ZmuxDeviceCreate to accept the line again.
    if (e)
        ZVI_ZmuxPortLookupEntryUpdate(e, kEntryKeep, 0);
    // Comes last, because once the number is back on its list another device may take it. It has
    // to return to the pool it was taken from, as both pools count from 0 and a mix-up would go
    // unnoticed.
    ZVI_ZmuxPoolGive(atm ? &r->atm : &r->packet, number_of(*d));
    return ZV_OK;
}

} // extern "C"

namespace {

// Kind 0 draws from the ATM pool and every other kind from the packet pool. number_return must be
// called with the same kind to restore the right list.
ZV_status number_take(ZV_U32 chip, ZV_U32 kind, ZV_U32 *number)
{
    ZVI_zmux_record *r = slot_of(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    return ZVI_ZmuxPoolTake(kind == 0 ? &r->atm : &r->packet, number);
}

void number_return(ZV_U32 chip, ZV_U32 kind, ZV_U32 number)
{
    if (ZVI_zmux_record *r = slot_of(chip))
        ZVI_ZmuxPoolReturn(kind == 0 ? &r->atm : &r->packet, number);
}

/* The ZMUX id of an ATM device: its shaping mode, field a and field b (unless
   255) beside the line the generic layer entered; the ZMUX parameter. */
ZV_status atm_param(ZVI_port_head *port, void *config, ZVI_device_record *d)
{
    (void)port;
    // Has to come first: it rejects a null config and an oversized field a, both of which the
    // lines below rely on.
    if (ZV_status s = ZVI_ZmuxAtmDeviceParam(0, config); ZV_ERROR_P(s))
        return s;
    const auto *c = static_cast<const ZV_device_zmux_atm *>(config);
    // The bits are only ORed in, so they must still be clear in the id. Shaping mode 1 with field
    // a set adds 0x42000000 to the line.
    d->multi_phy |= ZV_U32{c->shaping_mode} << kIdShaping | ZV_U32{c->zmux_field_a} << kIdFieldA;
    if (c->zmux_field_b != 255)
        d->multi_phy |= ZV_U32{c->zmux_field_b & 1u} << kIdFieldB;
    d->zmux_param = c->zmux_field_c;
    return ZV_OK;
}

} // namespace

// The three helpers above have internal linkage and are reached only through this table. A number
// taken by the first operation is undone by the second if the create fails, and otherwise stays
// with the device until the delete operation gives it back.
extern "C" void ZVI_ZmuxPortOpsSet(ZVI_port_ops *ops)
{
    ops->zmux_number_take = number_take;
    ops->zmux_number_return = number_return;
    ops->zmux_atm_param = atm_param;
    ops->zmux_device_created = ZVI_ZmuxDeviceCreate;
    ops->zmux_device_modify = ZVI_ZmuxDeviceModify;
    ops->zmux_device_delete = ZVI_ZmuxDeviceDelete;
}
