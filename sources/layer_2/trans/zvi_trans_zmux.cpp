/*
 * The transparent devices of the ZMUX interface: the chip's registry, its
 * commit, the device family "ZMUX transparent", the entry accessors, the
 * channel hooks and the all-ones slot table (see zvi_trans_zmux.h).
 */
#define ZVI_SOURCE "../sources/layer_1/trans/zvi_zmux_trans"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_list.h"
#include "core/zvi_port.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zdrv_port.h"
#include "zdrv_upi.h"
#include "zvl_access.h"

namespace {

// Virtual bus numbers that commit gives area_alloc; udp and cas entries share kPatternVbus, rcpt
// and tcpt share kZmuxEntryVbus.
constexpr ZV_U32 kZmuxEntryVbus = 13, kZmuxStatsVbus = 11, kPatternVbus = 37;
// Keys under which commit passes the bus addresses of the rcpt, tcpt and stats areas to
// ZVI_TaResBSet.
constexpr ZV_U32 kTaRcpt = 177, kTaTcpt = 178, kZmuxTaStats = 182;
constexpr ZV_U32 kFeatureLargeCes = 93, kFeatureLargeCas = 92;
// The device limits are inclusive but the ds1 limits are exclusive: Init accepts 2048 devices, yet
// refuses 85 lines and accepts 84.
constexpr ZV_U32 kDevicesMax = 2048, kDevicesMaxLarge = 8064, kDs1Max = 85, kDs1MaxLarge = 1345;
// A new device starts with both directions off, and stays that way through the enable until a
// channel hook clears the bits.
constexpr ZV_U32 kInitialBits = ZVI_ZMUX_TRANS_TX_OFF | ZVI_ZMUX_TRANS_RX_OFF;
/* Operations of the zmux_trans_entry service. */
constexpr ZV_U32 kEntryClaim = 0, kEntryRoute = 1, kEntryUnroute = 2, kEntrySet = 3, kEntryClear = 4, kEntryFree = 5;

using Services = ZVI_service_ops;

// One registry per chip, null until Init accepts a configuration and again after Release.
// Accessors read it through ZVI_RegistryZmuxTransGet, while Init and Release write the slot
// directly.
ZVI_ZmuxTransRegistry *g_registry[ZVI_CHIPS_MAX];

// Every change to a line's lookup entry goes through here as one service call. The chip is taken
// from the device's handle, so the handle, the line numbers and the index must be filled in before
// the first call.
ZV_status entry_op(const ZVI_zmux_trans_device &d, ZV_U32 op, ZV_U32 bits)
{
    const ZV_U32 chip = zvi::handle_chip(d.head.handle);
    return zvi::module_call<&Services::zmux_trans_entry>(zvi::raising(ZVI_SITE, ZV_ERR_ZMUX_PORT_NOT_INIT), chip,
                                                         ZV_U32{d.zmux_line_phy}, ZV_U32{d.zmux_line_device}, op,
                                                         d.index, bits);
}

// The accepted modes have gaps: 2, 6, 10 and 11 are refused, as is anything above 13.
bool mode_valid(ZV_U32 mode)
{
    switch (mode) {
    case 0: case 1: case 3: case 4: case 5: case 7: case 8: case 9: case 12: case 13: return true;
    default: return false;
    }
}
// Both ends are included, so 2 and 64 pass while 1 and 65 fail.
bool size_valid(ZV_U32 size) { return size >= 2 && size <= 64; }

// Copes with a registry at any stage: null, fresh from Init with no devices or list, or fully
// committed. The list is deleted before the device array it was built over.
void registry_free(ZVI_ZmuxTransRegistry *r)
{
    if (!r)
        return;
    if (r->free_list)
        ZVI_ListLifoDelete(r->free_list);
    std::free(r->devices);
    std::free(r->all1);
    std::free(r);
}

/* An area of count x size bytes on a virtual bus, cleared; {0, 0} when memory runs out. */
ZVI_zmux_trans_area area_alloc(const ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 count, ZV_U32 size, ZV_U32 align)
{
    // Both factors are 32-bit; the device count has already been bounded by Init.
    const ZV_U32 bytes = count * size;
    const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, vbus), bytes, align);
    // Bus address 0 stands for a failed allocation, which is why commit tests the bus member to
    // detect it.
    if (bus == 0)
        return {};
    // The host address is the bus address plus the offset of the virtual bus, so both members name
    // the same memory.
    const ZVI_zmux_trans_area a{bus, ZVI_MemoryOffsetOfVirtualBus(map, vbus) + bus};
    for (ZV_U32 k = 0; k < bytes; k += 4)
        zvl_be_store32(a.host + k, 0);
    return a;
}

// Address 0 means no entry. The bound is the configured device count, and an area that was never
// allocated has host 0, so the cas accessors return 0 on a chip without the CAS flag. With a size
// of 32, entry 3 would lie 96 bytes past the start.
uintptr_t entry_at(const ZVI_zmux_trans_area &a, const ZVI_ZmuxTransRegistry *r, ZV_U32 n, ZV_U32 size)
{
    return r && a.host && n < r->devices_count ? a.host + uintptr_t{n} * size : 0;
}
// Same rules as entry_at, but with a 32-bit address as seen on the bus instead of by the host.
ZV_U32 bus_at(const ZVI_zmux_trans_area &a, const ZVI_ZmuxTransRegistry *r, ZV_U32 n, ZV_U32 size)
{
    return r && a.bus && n < r->devices_count ? a.bus + n * size : 0;
}

/* Entry n of one of the chip's areas (host or bus address); 0 before the commit or past the devices. */
template <ZVI_zmux_trans_area ZVI_ZmuxTransRegistry::*Area, ZV_U32 Size>
uintptr_t zmux_host_entry(ZV_U32 chip, ZV_U32 n)
{
    const ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(chip);
    return r ? entry_at(r->*Area, r, n, Size) : 0;
}
// The area and the entry size are template arguments, so each public accessor below is a single
// instantiation and the null and range checks stay in one place.
template <ZVI_zmux_trans_area ZVI_ZmuxTransRegistry::*Area, ZV_U32 Size>
ZV_U32 zmux_bus_entry(ZV_U32 chip, ZV_U32 n)
{
    const ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(chip);
    return r ? bus_at(r->*Area, r, n, Size) : 0;
}

// Gives null when the reference carries no record; each caller turns that into its own error.
ZVI_zmux_trans_device *device_of(const ZVI_device_ref *d)
{
    return d->record ? zvi::device_record<ZVI_zmux_trans_device>(d->record) : nullptr;
}

/* ---- the family's verbs ---- */

ZV_handle ZVI_ZmuxTransDeviceCreate(const ZVI_device_create_args *a)
{
    // Creation runs from cheap argument checks to taking a record, then to claiming the line's
    // entry. Nothing has to be undone until a record has left the free list.
    const zvi::Site site{ZVI_SOURCE, "ZVI_ZmuxTransDeviceCreate", __LINE__};
    if (!a->port_record || !a->port_record->zmux_mode)
        return zvi::raise(site, ZV_ERR_UPI_PORT_CONFIG_AND_DEVICE_INCOMPATIBLE);
    if (!ZVI_RegistryGlobalLockAfterSysCommit())
        return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    const auto *c = static_cast<const ZV_device_zmux_trans *>(a->config);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // A direction cannot be left unconfigured: both sizes must lie in 2 to 64, whichever direction
    // will carry traffic.
    if (!mode_valid(c->mode) || !size_valid(c->tx_size) || !size_valid(c->rx_size))
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(a->chip);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZMUX_TRANS_UNINITIALIZED);
    if ((r->max_ds1 != 0 && c->ds1 >= r->max_ds1) || (r->max_ds1 == 0 && (r->flags & ZVI_ZMUX_TRANS_FLAG_CES)))
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The list appears only at commit, so this also stops a create on a registry that has been
    // initialised but not committed.
    if (!r->free_list)
        return zvi::raise(site, ZV_ERR_ZDRV);
    void *element = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = ZVI_ListLifoGet(r->free_list, &element, &index); ZV_ERROR_P(s))
        return s;
    auto *d = static_cast<ZVI_zmux_trans_device *>(element);
    // Records are reused after a delete, so everything left by the previous device is wiped,
    // including state and the cached addresses.
    std::memset(d, 0, sizeof *d);
    d->head.type = ZVI_DEV_TRANS;
    d->head.port = a->port;
    // The handle carries the chip and the index, and those two are all
    // ZVI_RegistryZmuxTransDeviceGetMain needs to find the record again.
    d->head.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ZMUX_TRANS, a->chip, index);
    d->head.family = &ZVI_ZmuxTransDeviceFamily;
    d->index = index;
    d->index_copy = static_cast<ZV_U16>(index);
    // Top bit set, device from bit 16, phy in the low bits: device 2 with phy 5 gives 0x80020005.
    // ZVI_RegistryZmuxTransDeviceGetZmuxPhy reads the low 16 bits back.
    d->zmux_address = 0x80000000u | a->zmux_device << 16 | a->zmux_phy;
    d->zmux_line_phy = static_cast<ZV_U16>(a->zmux_phy);
    d->zmux_line_device = static_cast<ZV_U16>(a->zmux_device);
    /* The line's entry, not routed until the enable, both directions closed. */
    if (ZV_status s = entry_op(*d, kEntryClaim, kInitialBits); ZV_ERROR_P(s)) {
        // The record goes back to the list, or the slot would be lost. Its state is still 0 from
        // the memset, so it is not counted as initialised.
        ZVI_ListLifoPut(r->free_list, d, index);
        return s;
    }
    // lookup_bits mirrors the bits last given to the entry; enable and disable send this copy
    // again, so it has to follow each change.
    d->lookup_bits = kInitialBits;
    d->state = ZVI_ZMUX_TRANS_CREATED;
    // The addresses of this device's entries are cached in the record. They point into the areas
    // made at commit.
    d->rcpt = ZVI_RegistryZmuxTransRcptGet(a->chip, index);
    d->tcpt = ZVI_RegistryZmuxTransTcptGet(a->chip, index);
    d->stats = ZVI_RegistryZmuxTransStatsGet(a->chip, index);
    d->udp = ZVI_ZmuxTransUdpEntryGet(a->chip, index);
    d->udp_bus = ZVI_ZmuxTransDpsUdpEntryGet(a->chip, index);
    // Without the CAS flag no cas area exists, and both fields keep the 0 from the memset.
    if (r->flags & ZVI_ZMUX_TRANS_FLAG_CAS) {
        d->cas = ZVI_ZmuxTransCasEntryGet(a->chip, index);
        d->cas_bus = ZVI_ZmuxTransDpsCasEntryGet(a->chip, index);
    }
    d->mode = c->mode, d->option = c->option, d->tx_size = c->tx_size, d->rx_size = c->rx_size;
    d->ds1 = c->ds1;
    // Counts left in the entry by an earlier device with the same index must not show up in the
    // new one.
    ZVI_ZmuxTransStatsClear(a->chip, index);
    return d->head.handle;
}

/* The checks the verbs share: a record (ZV_ERR_DEVICE) that is created. */
ZVI_zmux_trans_device *created(const zvi::Site &site, const ZVI_device_ref *ref, ZV_status &s)
{
    ZVI_zmux_trans_device *d = device_of(ref);
    if (!d)
        s = zvi::raise(site, ZV_ERR_DEVICE);
    else if (!(d->state & ZVI_ZMUX_TRANS_CREATED))
        s = zvi::raise(site, ZV_ERR_ZMUX_TRANS_DEV_NO_EXISTS);
    return ZV_ERROR_P(s) ? nullptr : d;
}

// The direction argument is ignored. Routing the entry opens neither direction by itself, because
// the current lookup_bits are sent along with it.
ZV_status ZVI_ZmuxTransDeviceEnable(const ZVI_device_ref *ref, ZV_U32)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_ZmuxTransDeviceEnable", __LINE__};
    ZV_status s = ZV_OK;
    ZVI_zmux_trans_device *d = created(site, ref, s);
    if (!d)
        return s;
    if (d->state & ZVI_ZMUX_TRANS_ENABLED)
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_ACTIVE);
    // The state bit is set only after the service call succeeds, so a failed enable can be tried
    // again.
    if (ZV_status e = entry_op(*d, kEntryRoute, d->lookup_bits); ZV_ERROR_P(e))
        return e;
    d->state |= ZVI_ZMUX_TRANS_ENABLED;
    return ZV_OK;
}

ZV_status ZVI_ZmuxTransDeviceDisable(const ZVI_device_ref *ref, ZV_U32 direction)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_ZmuxTransDeviceDisable", __LINE__};
    ZV_status s = ZV_OK;
    ZVI_zmux_trans_device *d = created(site, ref, s);
    if (!d)
        return s;
    if (!(d->state & ZVI_ZMUX_TRANS_ENABLED))
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_DISABLED);
    // Unlike the enable, a disable for one direction only is refused; single directions are closed
    // through the channel hooks.
    if (direction != ZV_DIRECTION_BOTH)
        return zvi::raise(site, ZV_ERR_DIRECTION);
    // The off bits go along unchanged, so a later enable restores the same open or closed
    // directions.
    if (ZV_status e = entry_op(*d, kEntryUnroute, d->lookup_bits); ZV_ERROR_P(e))
        return e;
    d->state &= ~ZVI_ZMUX_TRANS_ENABLED;
    return ZV_OK;
}

ZV_status ZVI_ZmuxTransDeviceModify(const ZVI_device_ref *ref, ZV_U32 command, void *config)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_zmux_trans_device *d = device_of(ref);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const auto *c = static_cast<const ZV_device_zmux_trans *>(config);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    constexpr ZV_U32 kFields = ZV_ZMUX_TRANS_MODIFY_MODE | ZV_ZMUX_TRANS_MODIFY_OPTION | ZV_ZMUX_TRANS_MODIFY_TX_SIZE |
                               ZV_ZMUX_TRANS_MODIFY_RX_SIZE;
    // A command with none of the known bits succeeds without any change, even on an enabled
    // device, but the configuration pointer must still be non-null.
    if (!(command & kFields))
        return ZV_OK;
    if (d->state & ZVI_ZMUX_TRANS_ENABLED)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    // The device must have no channels of any kind, counted together or per direction, before its
    // mode or sizes may change.
    if (d->head.channels || d->head.tx_channels || d->head.rx_channels)
        return zvi::raise(site, ZV_ERR_CHANNEL_NOT_DELETED);
    /* Every selected field is checked before any changes. */
    if (((command & ZV_ZMUX_TRANS_MODIFY_MODE) && !mode_valid(c->mode)) ||
        ((command & ZV_ZMUX_TRANS_MODIFY_TX_SIZE) && !size_valid(c->tx_size)) ||
        ((command & ZV_ZMUX_TRANS_MODIFY_RX_SIZE) && !size_valid(c->rx_size)))
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (command & ZV_ZMUX_TRANS_MODIFY_MODE)
        d->mode = c->mode;
    if (command & ZV_ZMUX_TRANS_MODIFY_OPTION)
        d->option = c->option;
    if (command & ZV_ZMUX_TRANS_MODIFY_TX_SIZE)
        d->tx_size = c->tx_size;
    if (command & ZV_ZMUX_TRANS_MODIFY_RX_SIZE)
        d->rx_size = c->rx_size;
    return ZV_OK;
}

// The device must be disabled and free of channels. The steps run opposite to create: the entry is
// freed first, then the state is cleared, then the record returns to the list.
ZV_status ZVI_ZmuxTransDeviceDelete(const ZVI_device_ref *ref)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_ZmuxTransDeviceDelete", __LINE__};
    ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(ref->chip);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZMUX_TRANS_UNINITIALIZED);
    ZVI_zmux_trans_device *d = device_of(ref);
    if (!r->free_list || !d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!(d->state & ZVI_ZMUX_TRANS_CREATED))
        return zvi::raise(site, ZV_ERR_ZMUX_TRANS_DEV_NO_EXISTS);
    if (d->state & ZVI_ZMUX_TRANS_ENABLED)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    if (d->head.channels != 0)
        return zvi::raise(site, ZV_ERR_ZMUX_TRANS_DEV_DELETE_CHANNELS_EXIST);
    // If the service refuses, the device stays created and intact, so the delete can be repeated.
    if (ZV_status s = entry_op(*d, kEntryFree, 0); ZV_ERROR_P(s))
        return s;
    // A state of 0 is what marks a slot as unused for the phy accessors and the initialised count,
    // so it is cleared before the record can be handed out again.
    d->state = 0;
    return ZVI_ListLifoPut(r->free_list, d, d->index);
}

// The entry holds two 16-bit counts, at bytes 0 and 2. Each is folded into the caller's counter,
// and the record is not cleared here first.
ZV_status ZVI_ZmuxTransDeviceStatistics(const ZVI_device_ref *ref, void *record)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_ZmuxTransDeviceStatistics", __LINE__};
    const ZVI_zmux_trans_device *d = device_of(ref);
    if (!d || !d->stats)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (!record)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    auto &st = *static_cast<ZV_stats_zmux_trans *>(record);
    zvi::counter_fold16(st.counter[0], zvl_be_load16(d->stats));
    zvi::counter_fold16(st.counter[1], zvl_be_load16(d->stats + 2));
    return ZV_OK;
}

// Adds to the caller's totals instead of setting them, so the caller must start them at a known
// value.
void zt_count(ZV_U32 chip, ZV_U32 *allocated, ZV_U32 *initialised)
{
    *allocated += ZVI_ZmuxTransDevices(chip);
    *initialised += ZVI_ZmuxTransDevicesInitialized(chip);
}

// The phy reported to the family is the device's index in the registry, not the phy of the ZMUX
// line.
ZV_U32 zt_phy(const ZVI_device_ref *ref) { return ZVI_RegistryZmuxTransDeviceGetPhy(ref->handle); }

// Tests for null before taking the address of the head, so a handle with no registry or an index
// out of range gives null.
ZVI_device_record *zt_record_of(ZV_handle device)
{
    ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    return d ? &d->head : nullptr;
}

} // namespace

extern "C" {

// There is no commit verb, no alloc verb and a record size of 0 because records come from the
// registry's own free list, filled by ZVI_ZmuxTransCommit, and create already claims the entry.
const ZVI_device_family ZVI_ZmuxTransDeviceFamily = {
    .name = "ZMUX transparent",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI),
    .types = ZVI_TYPE_BIT(ZVI_DEV_TRANS),
    .handle_class = ZVI_HANDLE_DEVICE,
    .subtype_first = ZVI_DEVSUB_ZMUX_TRANS,
    .subtype_last = ZVI_DEVSUB_ZMUX_TRANS,
    .commit_stage = ZVI_DEVICE_COMMIT_NONE,
    .record_size = 0,
    .create = ZVI_ZmuxTransDeviceCreate,
    .alloc = nullptr,
    .commit = nullptr,
    .enable = ZVI_ZmuxTransDeviceEnable,
    .disable = ZVI_ZmuxTransDeviceDisable,
    .modify = ZVI_ZmuxTransDeviceModify,
    .remove = ZVI_ZmuxTransDeviceDelete,
    .statistics = ZVI_ZmuxTransDeviceStatistics,
    .statistics_reset = nullptr,
    .flush = nullptr,
    .count = zt_count,
    .display = ZVI_ZmuxTransDevicesDisplay,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = zt_phy,
    .record_of = zt_record_of,
};

/* ---- life cycle ---- */

ZV_status ZVI_ZmuxTransInit(ZV_U32 chip, ZV_U32 port, const void *extension)
{
    const zvi::Site site = ZVI_SITE;
    // A port without the extension, or with neither the CES nor the CAS flag, is not an error; it
    // just leaves the chip without a new registry.
    if (!extension || chip >= ZVI_CHIPS_MAX)
        return ZV_OK;
    const auto &x = *static_cast<const ZV_port_upi_zmux_ext *>(extension);
    const ZV_U32 flags = x.flags & (ZVI_ZMUX_TRANS_FLAG_CES | ZVI_ZMUX_TRANS_FLAG_CAS);
    if (flags == 0)
        return ZV_OK;
    // CES takes precedence: when both flags are set, only the CES feature decides whether the
    // larger limits apply.
    const bool large = (flags & ZVI_ZMUX_TRANS_FLAG_CES) ? ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureLargeCes) != 0
                                                         : ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureLargeCas) != 0;
    if (x.trans_devices < 1 || x.trans_devices > (large ? kDevicesMaxLarge : kDevicesMax))
        return zvi::raise(site, ZV_ERR_ZMUX_TRANS_DEVICES);
    if (x.ds1_lines >= (large ? kDs1MaxLarge : kDs1Max))
        return zvi::raise(site, ZV_ERR_ZMUX_TRANS_MAX_DS1);
    // Zeroed memory matters here: null pointers and empty areas are how the accessors and
    // registry_free recognise a registry that is not committed.
    auto *r = static_cast<ZVI_ZmuxTransRegistry *>(std::calloc(1, sizeof(ZVI_ZmuxTransRegistry)));
    if (!r)
        return zvi::raise(site, ZV_ERR_ZMUX_TRANS_RES_ALLOCATION);
    r->devices_count = x.trans_devices;
    r->flags = x.flags;
    r->max_ds1 = x.ds1_lines;
    r->port = static_cast<ZV_U16>(port);
    // The old registry is dropped only after the new one has passed every check, so a refused
    // configuration leaves it in place.
    registry_free(g_registry[chip]); /* a port made again after a failed create */
    g_registry[chip] = r;
    return ZV_OK;
}

/* The device records and their free list. */
static ZV_status ZVI_ZmuxTransDevicesAllocate(ZVI_ZmuxTransRegistry &r, ZV_U32 n)
{
    // Zeroed records have state 0, so none counts as initialised until it is created.
    r.devices = static_cast<ZVI_zmux_trans_device *>(std::calloc(n, sizeof(ZVI_zmux_trans_device)));
    if (!r.devices || ZV_ERROR_P(ZVI_ListLifoCreate(&r.free_list, r.devices, n, sizeof(ZVI_zmux_trans_device))))
        return zvi::raise(ZVI_SITE, ZV_ERR_ZMUX_TRANS_DEVICE_ALLOCATION);
    return ZV_OK;
}

// Gives the registry its memory: first the entry areas, then the device records, then the slot
// table, and last the bus addresses for the TA. A chip without a registry succeeds with nothing to
// do.
ZV_status ZVI_ZmuxTransCommit(ZV_U32 chip)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(chip);
    if (!r)
        return ZV_OK;
    const ZV_U32 n = r->devices_count;
    if (n == 0)
        return zvi::raise(site, ZV_ERR_ZMUX_TRANS_DEVICES);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Each row pairs an area with its placement and the error to raise, so the caller can tell
    // which allocation ran out.
    struct Step {
        ZVI_zmux_trans_area *area;
        ZV_U32 vbus, size, align, error;
    };
    const Step steps[] = {
        {&r->rcpt, kZmuxEntryVbus, ZVI_ZMUX_TRANS_RCPT_BYTES, 64, ZV_ERR_ZMUX_TRANS_RCPT_ALLOCATION},
        {&r->tcpt, kZmuxEntryVbus, ZVI_ZMUX_TRANS_TCPT_BYTES, 32, ZV_ERR_ZMUX_TRANS_TCPT_ALLOCATION},
        {&r->stats, kZmuxStatsVbus, ZVI_ZMUX_TRANS_STATS_BYTES, 32, ZV_ERR_ZMUX_TRANS_STATS_ALLOCATION},
        {&r->udp, kPatternVbus, ZVI_ZMUX_TRANS_UDP_BYTES, 4, ZV_ERR_ZMUX_TRANS_UDPATTERN_ALLOCATION},
        {&r->cas, kPatternVbus, ZVI_ZMUX_TRANS_CAS_BYTES, 4, ZV_ERR_ZMUX_TRANS_CAS_ALLOCATION},
    };
    for (const Step &s : steps) {
        // Skipped on chips without the CAS flag; the area then stays {0, 0} and its accessors
        // return 0.
        if (s.area == &r->cas && !(r->flags & ZVI_ZMUX_TRANS_FLAG_CAS))
            continue;
        *s.area = area_alloc(map, s.vbus, n, s.size, s.align);
        if (!s.area->bus)
            return zvi::raise(site, s.error);
    }
    if (ZV_status s = ZVI_ZmuxTransDevicesAllocate(*r, n); ZV_ERROR_P(s))
        return s;
    // Devices on chips without CES have no slot table, and the slot calls report ZV_ERR_CONFIG for
    // them.
    if (r->flags & ZVI_ZMUX_TRANS_FLAG_CES) {
        /* The ATM circuit emulation's own commit of ZMUX lines belongs to the
           circuit-emulation module; the slot table is the lines' shared state. */
        r->all1 = static_cast<ZV_U32 *>(std::calloc(r->max_ds1 ? r->max_ds1 : 1, sizeof(ZV_U32)));
        if (!r->all1)
            return zvi::raise(site, ZV_ERR_ZMUX_TRANS_RES_ALLOCATION);
    }
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    // Done last because it publishes the areas' bus addresses, which exist only after the loop
    // above. The first failure ends the commit.
    for (const auto &[k, bus] : {std::pair{kTaRcpt, r->rcpt.bus}, std::pair{kTaTcpt, r->tcpt.bus},
                                 std::pair{kZmuxTaStats, r->stats.bus}})
        if (ZV_status s = ZVI_TaResBSet(ta, k, bus); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

void ZVI_ZmuxTransRelease(ZV_U32 chip)
{
    if (chip >= ZVI_CHIPS_MAX)
        return;
    // Reads the slot directly instead of through the getter, so no chip context is needed. The
    // slot is then set to null, which makes a second release harmless.
    registry_free(g_registry[chip]);
    g_registry[chip] = nullptr;
}

/* ---- accessors ---- */

ZVI_ZmuxTransRegistry *ZVI_RegistryZmuxTransGet(ZV_U32 chip)
{
    if (chip >= ZVI_CHIPS_MAX)
        return nullptr;
    // A missing chip context raises an error, while a context without a registry quietly returns
    // null, because the chip may simply not use these devices.
    if (!zvi::ChipContext::of(chip)) {
        ZVI_ERROR(ZV_ERR_ZDRV);
        return nullptr;
    }
    return g_registry[chip];
}

ZVI_zmux_trans_device *ZVI_RegistryZmuxTransDeviceGet(ZV_U32 chip, ZV_U32 n)
{
    ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(chip);
    // Null before the commit or past the configured count. A record is returned even if its device
    // is not created, so callers that care must test state.
    return r && r->devices && n < r->devices_count ? &r->devices[n] : nullptr;
}

ZVI_zmux_trans_device *ZVI_RegistryZmuxTransDeviceGetMain(ZV_handle device)
{
    return ZVI_RegistryZmuxTransDeviceGet(zvi::handle_chip(device), zvi::handle_index(device));
}

ZV_U32 ZVI_RegistryZmuxTransDeviceGetZmuxPhy(ZV_handle device)
{
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    // A slot that is not in use has no line, and 0xFFFF stands for that.
    return d && d->state ? d->zmux_address & 0xFFFFu : 0xFFFFu;
}

ZV_U32 ZVI_RegistryZmuxTransDeviceGetPhy(ZV_handle device)
{
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    return d && d->state ? d->index : 0xFFFFu;
}

// Walks all configured slots on each call; a slot counts from create to delete, whether or not it
// is enabled.
ZV_U32 ZVI_ZmuxTransDevicesInitialized(ZV_U32 chip)
{
    const ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(chip);
    ZV_U32 n = 0;
    if (r && r->devices)
        for (ZV_U32 k = 0; k < r->devices_count; k++)
            n += r->devices[k].state != 0;
    return n;
}

// One channel is counted per configured device.
ZV_U32 ZVI_ZmuxTransChannels(ZV_U32 chip) { return ZVI_ZmuxTransDevices(chip); }

ZV_U32 ZVI_ZmuxTransDevices(ZV_U32 chip)
{
    const ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(chip);
    return r ? r->devices_count : 0;
}

uintptr_t ZVI_RegistryZmuxTransRcptGet(ZV_U32 chip, ZV_U32 n)
{
    return zmux_host_entry<&ZVI_ZmuxTransRegistry::rcpt, ZVI_ZMUX_TRANS_RCPT_BYTES>(chip, n);
}
uintptr_t ZVI_RegistryZmuxTransTcptGet(ZV_U32 chip, ZV_U32 n)
{
    return zmux_host_entry<&ZVI_ZmuxTransRegistry::tcpt, ZVI_ZMUX_TRANS_TCPT_BYTES>(chip, n);
}
uintptr_t ZVI_RegistryZmuxTransStatsGet(ZV_U32 chip, ZV_U32 n)
{
    return zmux_host_entry<&ZVI_ZmuxTransRegistry::stats, ZVI_ZMUX_TRANS_STATS_BYTES>(chip, n);
}
uintptr_t ZVI_ZmuxTransUdpEntryGet(ZV_U32 chip, ZV_U32 n)
{
    return zmux_host_entry<&ZVI_ZmuxTransRegistry::udp, ZVI_ZMUX_TRANS_UDP_BYTES>(chip, n);
}
ZV_U32 ZVI_ZmuxTransDpsUdpEntryGet(ZV_U32 chip, ZV_U32 n)
{
    return zmux_bus_entry<&ZVI_ZmuxTransRegistry::udp, ZVI_ZMUX_TRANS_UDP_BYTES>(chip, n);
}
uintptr_t ZVI_ZmuxTransCasEntryGet(ZV_U32 chip, ZV_U32 n)
{
    return zmux_host_entry<&ZVI_ZmuxTransRegistry::cas, ZVI_ZMUX_TRANS_CAS_BYTES>(chip, n);
}
ZV_U32 ZVI_ZmuxTransDpsCasEntryGet(ZV_U32 chip, ZV_U32 n)
{
    return zmux_bus_entry<&ZVI_ZmuxTransRegistry::cas, ZVI_ZMUX_TRANS_CAS_BYTES>(chip, n);
}

/* ---- channel hooks ---- */

ZV_status ZVI_ZmuxTransDeviceDisableChannel(ZV_handle device, ZV_U32 bits)
{
    ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = entry_op(*d, kEntrySet, bits); ZV_ERROR_P(s))
        return s;
    d->lookup_bits |= bits;
    return ZV_OK;
}

// The reverse of the disable hook: clearing an off flag opens that direction, and the other bits
// stay as they are.
ZV_status ZVI_ZmuxTransDeviceEnableChannel(ZV_handle device, ZV_U32 bits)
{
    ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = entry_op(*d, kEntryClear, bits); ZV_ERROR_P(s))
        return s;
    d->lookup_bits &= ~bits;
    return ZV_OK;
}

ZV_status ZVI_ZmuxTransDeviceEntryUpdate(ZV_handle device, ZV_U32 bits, ZV_U32 set)
{
    ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Clearing bits that are all clear already needs no service call. Setting always makes the
    // call, even if the bits are set.
    if (!set && !(d->lookup_bits & bits))
        return ZV_OK;
    if (set)
        d->lookup_bits |= bits;
    else
        d->lookup_bits &= ~bits;
    return entry_op(*d, set ? kEntrySet : kEntryClear, bits);
}

ZV_status ZVI_ZmuxTransStatsClear(ZV_U32 chip, ZV_U32 n)
{
    // Address 0 covers a missing registry, a chip not yet committed and an index past the devices.
    const uintptr_t e = ZVI_RegistryZmuxTransStatsGet(chip, n);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 k = 0; k < ZVI_ZMUX_TRANS_STATS_BYTES; k += 4)
        zvl_be_store32(e + k, 0);
    return ZV_OK;
}

/* ---- the all-ones slot table ---- */

ZV_status ZVI_ZmuxTransAll1SlotsAssign(ZV_U32 chip, ZV_U32 d, ZV_U32 n, ZV_U32 *mask)
{
    const zvi::Site site = ZVI_SITE;
    if (!mask)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *mask = 0;
    const ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(chip);
    if (!r)
        return ZV_OK;
    /* A run of n outside 1-32 has no window; a line past the table has no word. */
    if (n < 1 || n > 32 || !r->all1 || d >= r->max_ds1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The run starts at the top of the word: n of 4 gives 0xF0000000. A run of 32 is handled
    // apart, because shifting a 32-bit value by 32 is undefined.
    const ZV_U32 run = n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u) << (32 - n);
    // First fit from the most significant slot. With 0xF0000000 taken and n of 2, shifts 0 to 3
    // overlap and shift 4 gives 0x0C000000, leaving the word at 0xFC000000. The bound keeps the
    // whole run inside the word.
    for (ZV_U32 shift = 0; shift + n <= 32; shift++) {
        const ZV_U32 window = run >> shift;
        if ((r->all1[d] & window) == 0) {
            r->all1[d] |= window;
            *mask = window;
            return ZV_OK;
        }
    }
    // The free slots must be adjacent: a word of 0x55555555 has 16 free slots but no room for a
    // run of 2. The mask is still 0 here.
    return zvi::raise(site, ZV_ERR_ZMUX_TRANS_CAS_ALLOCATION);
}

ZV_status ZVI_ZmuxTransAll1SlotsClear(ZV_U32 chip, ZV_U32 d, ZV_U32 mask)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(chip);
    if (!r)
        return ZV_OK;
    if (!r->all1 || d >= r->max_ds1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // Every slot in the mask must be taken, or nothing is released; this catches a second clear of
    // the same run. From 0xFC000000, clearing 0x0C000000 leaves 0xF0000000.
    if ((r->all1[d] & mask) != mask)
        return zvi::raise(site, ZV_ERR_ZDRV);
    r->all1[d] &= ~mask;
    return ZV_OK;
}

// Slots are numbered from the most significant bit, matching the assign: mask 0x0C000000 gives
// position 4.
ZV_status ZVI_ZmuxTransAll1SlotsGetFirst(ZV_U32 mask, ZV_U32 *position)
{
    if (mask == 0 || !position)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U32 p = 0;
    // Ends within 32 steps because a mask of 0 was refused above.
    while (!(mask & (0x80000000u >> p)))
        p++;
    *position = p;
    return ZV_OK;
}

/* ---- displays ---- */

void ZVI_ZmuxTransRegistryDisplay(ZV_U32) {}
void ZVI_ZmuxTransDeviceDisplay(ZV_handle) {}
void ZVI_ZmuxTransDevicesDisplay(ZV_U32, ZV_U32) {}

/* ---- the test hook ---- */

ZV_status ZV_ZmuxTransStatisticsDebug(ZV_handle device, ZV_stats_zmux_trans *record)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(device));
    if (!call)
        return call.status();
    // The handle's class and subtype are tested first, since the lookup itself uses only the chip
    // and index and would accept another kind of handle with the same numbers.
    const ZVI_zmux_trans_device *d = zvi::handle_class(device) == ZVI_HANDLE_DEVICE &&
                                             zvi::handle_subtype(device) == ZVI_DEVSUB_ZMUX_TRANS
                                         ? ZVI_RegistryZmuxTransDeviceGetMain(device)
                                         : nullptr;
    if (!d || !d->stats)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (!record)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    // Puts known values in the two counts of the device's entry and sets the record to the same 81
    // and 82, so that the memory and the caller's counters agree afterwards.
    zvl_be_store16(d->stats, 81);
    zvl_be_store16(d->stats + 2, 82);
    *record = ZV_stats_zmux_trans{{{0, 81}, {0, 82}}};
    return ZV_OK;
}

} // extern "C"
