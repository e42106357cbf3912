/*
 * The multichannel kind of transparent devices (see zvi_trans_mch.h).
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_mch"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "layer_2/trans/zvi_trans_mch.h"
#include "zvl_access.h"

namespace {

using S = ZVI_service_ops;
// The cap applies to each of the two multiframes separately, against the larger of the transmit
// and receive limits.
constexpr ZV_U32 kMaxPerMultiframe = 64;
constexpr ZV_U32 kVbus32 = 32, kDlciVbus = 12;
// This value does double duty: it is stored when protocol 0 needs no lookup, and it is the first
// value refused as a configured lookup, leaving 0 and 1.
constexpr ZV_U8 kNoLookup = 2;

ZV_U16 mch_limit(ZV_U32 chip, ZV_U32 port, ZV_U32 word)
{
    // A chip without a limit table reads as limit 0, the same as a port with no channels, and
    // create then refuses the device.
    const ZVI_port_limit *l = zvi::find<zvi::slot::PortLimit>(chip);
    return l ? l[port].word[word] : 0;
}

void mch_free_pools(ZVI_tdi_trans_device &d)
{
    ZVI_TransTsatsFree(d.res.tx_pool, 0);
    ZVI_TransTsatsFree(d.res.tx_pool, 1);
}

void mch_store(uintptr_t at, ZV_U32 w0, ZV_U32 w1, ZV_U32 w2, ZV_U32 w3)
{
    // The words are stored big-endian at offsets 0, 4, 8 and 12. Callers that need 16-bit fields
    // overwrite halves of a word afterwards.
    zvl_be_store32(at, w0);
    zvl_be_store32(at + 4, w1);
    zvl_be_store32(at + 8, w2);
    zvl_be_store32(at + 12, w3);
}

ZVI_tdi_trans_device *mch_device(ZV_U32 chip, ZV_U32 index)
{
    // A device of another kind gives the same null as a missing one, so callers handle both with
    // one check.
    ZVI_tdi_trans_device *d = ZVI_RegistryDeviceTransGet(chip, index);
    return d && d->kind == ZVI_TRANS_KIND_MCH ? d : nullptr;
}

ZV_status create_steps(const zvi::Site &site, ZV_U32 chip, ZVI_tdi_trans_device &d, const ZV_device_tdm_trans_mch &x)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    ZVI_tdi_trans_resources &r = d.res;
    // The settings are copied into the device as the steps go on, and a later refusal does not
    // restore them. ZVI_DeviceCreateTdiTransMch only frees the pools in that case.
    r.mch_flags = x.n_flags;
    r.mch_bus = x.bus;
    r.mch_vbank = ZVI_MemoryVbankOfBusBank(map, x.bus, x.bank);
    r.mch_bus32 = ZVI_MemoryBusOfVirtualBus(map, kVbus32);
    r.mch_opmode = x.opmode;
    r.mch_tgpt_high = x.tgpt_high;
    if (x.protocol > 2)
        return zvi::raise(site, ZV_ERR_MCH_PROTOCOL_INVALID);
    r.mch_protocol = x.protocol;
    // Protocols 1 and 2 need lookup 0 or 1. With protocol 0 the caller's lookup and DLCI count are
    // ignored and replaced by fixed values.
    if (x.protocol != 0) {
        if (x.dlci_lookup >= kNoLookup)
            return zvi::raise(site, ZV_ERR_CONFIG);
        r.mch_lookup = x.dlci_lookup;
        r.mch_dlcis = x.dlci_count;
    } else {
        r.mch_lookup = kNoLookup;
        r.mch_dlcis = 0;
    }
    r.mch_max_sdu = x.max_sdu;
    if (ZV_status s = ZVI_PsuMaxSduRegister(chip, x.max_sdu); ZV_ERROR_P(s))
        return s;
    const ZV_U32 port = d.port_number + ZVI_PORT_TDI_FIRST;
    ZV_U32 tx = 0, rx = 0;
    for (ZV_U32 m = 0; m < 2; m++) {
        const ZV_U32 t = mch_limit(chip, port, ZVI_LIMIT_TRANS_TX + m), v = mch_limit(chip, port, ZVI_LIMIT_TRANS_RX + m);
        // Within a multiframe the two directions must match only if both have channels: 32 and 32
        // or 32 and 0 pass, 32 and 16 do not.
        if (t != 0 && v != 0 && t != v)
            return zvi::raise(site, ZV_ERR_MCH_TX_AND_RX_DEVICES_ALLOCATION);
        if (std::max(t, v) > kMaxPerMultiframe)
            return zvi::raise(site, ZV_ERR_MCH_DEVICES_OVERFLOW);
        // The pool is sized by the larger direction, so a receive-only device gets entries to hand
        // out too. It is set up only while the device is not yet committed.
        if (d.commit_state == ZVI_TRANS_CREATED)
            if (ZV_status s = ZVI_TransTsatsInit(r.tx_pool, m, std::max(t, v)); ZV_ERROR_P(s))
                return s;
        tx += t, rx += v;
    }
    // The totals catch what the check per multiframe lets through. Transmit 32 + 32 with receive
    // 32 + 0 passes the loop but fails here as 64 against 32. Transmit 32 + 0 with receive 0 + 32
    // passes both.
    if ((tx == 0 && rx == 0) || (tx != 0 && rx != 0 && tx != rx))
        return zvi::raise(site, ZV_ERR_MCH_TX_AND_RX_DEVICES_ALLOCATION);
    d.tx_present = tx != 0, d.rx_present = rx != 0;
    d.tx_cas = tx != 0 && mch_limit(chip, port, ZVI_LIMIT_TRANS_TX + 1) != 0;
    d.rx_cas = rx != 0 && mch_limit(chip, port, ZVI_LIMIT_TRANS_RX + 1) != 0;
    r.mch_tx = tx, r.mch_rx = rx;
    // Before the system commit the device only reserves its line, and its table entries are
    // written later by ZVI_DeviceCommitTransMch. After the system commit it is committed right
    // here. The opmode range is checked only in the first case.
    if (ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit()) {
        if (x.opmode > 2)
            return zvi::raise(site, ZV_ERR_MCH_OPMODE_INVALID);
        return zvi::module_call<&S::mch_line_reserve>(zvi::unconfigured(site, "ZVI_MchLineReserve", ZV_ERR_ZDRV), chip,
                                                      d.port_number, tx, rx, ZV_U32{x.opmode}, ZV_U32{x.protocol},
                                                      ZV_U32{r.mch_lookup == 1});
    }
    if (ZVI_RegistryGlobalLockAfterSysCommit() && d.commit_state == ZVI_TRANS_CREATED) {
        if (ZV_status s = ZVI_DeviceCommitTransMch(chip, &d); ZV_ERROR_P(s))
            return s;
        const ZVI_trans_global *g = ZVI_TransGlobal(chip);
        // A device added after the system commit starts with its line's statistics at zero,
        // cleared one 32-bit word at a time.
        if (g && g->stats && d.port_number < g->lines)
            for (ZV_U32 k = 0; k < ZVI_TRANS_STATS_BYTES; k += 4)
                zvl_be_store32(g->stats + ZVI_TRANS_STATS_BYTES * d.port_number + k, 0);
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_DeviceCreateTdiTransMch(ZV_U32 chip, ZVI_tdi_trans_device *d, const ZV_device_tdm_trans_mch *x)
{
    const zvi::Site site = ZVI_SITE;
    if (!x)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // Both refusals come before create_steps, so they leave the device record unchanged.
    if (x->n_flags == 0)
        return zvi::raise(site, ZV_ERR_MCH_NUM_FLAGS);
    const ZV_status s = create_steps(site, chip, *d, *x);
    // Covers every failure in create_steps, including one after the first multiframe's pool was
    // set up, so a failed create keeps no pool.
    if (ZV_ERROR_P(s))
        mch_free_pools(*d);
    return s;
}

/* The device's transmit entries (at host address `host`) and its port's TGPT entry. */
static ZV_status ZVI_TransMchCreateTgpt(ZVI_tdi_trans_resources &r, uintptr_t tgpt, ZV_U32 area, uintptr_t host,
                                        ZV_U32 base, ZV_U32 depth)
{
    r.mch_tx_entries = host;
    for (ZV_U32 i = 1; i <= r.mch_tx; i++) {
        // The last entry is tested first, so it gets its own value even when its number is a
        // multiple of 4. With 32 entries, number 32 gets 0xC0000040, numbers 4, 8 up to 28 get
        // 0x40000040, and the others 0x40.
        const ZV_U32 w1 = i == r.mch_tx ? 0xC0000040u : i % 4 == 0 ? 0x40000040u : 0x40u;
        mch_store(r.mch_tx_entries + ZVI_TRANS_ENTRY_BYTES * (i - 1), 0, w1, 0, 0);
    }
    // This store comes before the two halfword stores because it zeroes bytes 4-7, which they then
    // fill. The depth must be at least 1, as 0 would wrap; a depth of 8 is stored as 7 << 6 =
    // 0x1C0.
    mch_store(tgpt, area, 0, ZV_U32{r.mch_flags} << 24, (depth - 1u) << 6);
    zvl_be_store16(tgpt + 4, static_cast<ZV_U16>(base));
    // The low byte carries both bus numbers and the high byte mch_tgpt_high: high 1, bus32 1 and
    // bus 0 give 0x0104. ZVI_DeviceModifyTransMch relies on this split to replace the high byte
    // alone.
    zvl_be_store16(tgpt + 6, static_cast<ZV_U16>(ZV_U32{r.mch_tgpt_high} << 8 | ZV_U32{r.mch_bus32} << 2 | r.mch_bus));
    return ZV_OK;
}

/* The device's receive entries (at host address `host`) and its port's RGPT entry. */
static ZV_status ZVI_TransMchCreateRgpt(ZVI_tdi_trans_resources &r, uintptr_t rgpt, ZV_U32 area, uintptr_t host, ZV_U32 base)
{
    r.mch_rx_entries = host;
    for (ZV_U32 i = 1; i <= r.mch_rx; i++) {
        // As on the transmit side, the last entry wins over the multiple-of-4 rule: with 24
        // entries, number 24 gets 0x7800E800 and number 20 gets 0x78006800.
        const ZV_U32 w2 = i == r.mch_rx ? 0x7800E800u : i % 4 == 0 ? 0x78006800u : 0x78002800u;
        mch_store(r.mch_rx_entries + ZVI_TRANS_ENTRY_BYTES * (i - 1), 0, 0, w2, 0);
    }
    mch_store(rgpt, area, 0, 0, 0);
    // The halfwords go in after the zeroing store, as for the TGPT entry, but here the upper byte
    // has no field of its own.
    zvl_be_store16(rgpt + 4, static_cast<ZV_U16>(base));
    zvl_be_store16(rgpt + 6, static_cast<ZV_U16>(ZV_U32{r.mch_bus32} << 2 | r.mch_bus));
    return ZV_OK;
}

ZV_status ZVI_DeviceCommitTransMch(ZV_U32 chip, ZVI_tdi_trans_device *d)
{
    const zvi::Site site = ZVI_SITE;
    // Starting at -1 makes a base that was never filled in fail the check below, while 0 stays a
    // valid base.
    ZV_S32 base = -1;
    ZV_U32 depth = 0;
    if (ZV_status s = zvi::module_call<&S::mch_line_base>(zvi::unconfigured(site, "ZVI_MchLineBase", ZV_ERR_ZDRV), chip,
                                                          d->port_number, &base, &depth);
        ZV_ERROR_P(s))
        return s;
    if (base < 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_trans_global *g = ZVI_TransGlobal(chip);
    ZVI_tdi_trans_resources &r = d->res;
    // The bank is checked here, before it is used as an index into the area arrays below; create
    // stores it unchecked.
    if (!g || !g->tgpt || !g->rgpt || d->port_number >= g->ports || r.mch_vbank >= ZVI_TRANS_VBANKS)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const uintptr_t off = ZVI_MemoryOffsetOfVbank(r.mch_vbank);
    r.mch_base = static_cast<ZV_U32>(base);
    const ZV_U32 tx_area = d->tx_areas[r.mch_vbank], rx_area = d->rx_areas[r.mch_vbank];
    // Area values 0 and 1 are both refused, but only for a direction the device has. Both
    // directions are checked before either is written, so a refusal leaves no half-written pair of
    // table entries.
    if (d->tx_present && (tx_area == 0 || tx_area == 1))
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (d->rx_present && (rx_area == 0 || rx_area == 1))
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The table entry gets the area's own address, while the driver writes the channel entries
    // through the host address, which is that address plus the bank's offset.
    if (d->tx_present)
        (void)ZVI_TransMchCreateTgpt(r, g->tgpt + ZVI_TRANS_ENTRY_BYTES * d->port_number, tx_area, off + tx_area,
                                     static_cast<ZV_U32>(base), depth);
    if (d->rx_present)
        (void)ZVI_TransMchCreateRgpt(r, g->rgpt + ZVI_TRANS_ENTRY_BYTES * d->port_number, rx_area, off + rx_area,
                                     static_cast<ZV_U32>(base));
    // Set only after the tables are written. From here on a modify also changes the TGPT entry,
    // and ZVI_TransMchParent reports the areas.
    d->commit_state = ZVI_TRANS_COMMITTED;
    return ZV_OK;
}

ZV_status ZVI_DeviceModifyTransMch(ZV_U32 chip, ZVI_tdi_trans_device *d, ZV_U32 command,
                                   const ZV_device_tdm_trans_mch *x)
{
    // A command with neither of these bits succeeds without looking at x, which may then be null.
    if (!(command & (ZV_TRANS_MODIFY_MCH_FLAGS | ZV_TRANS_MODIFY_MCH_TGPT)))
        return ZV_OK;
    if (!x)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The flag count is checked before anything is stored, so a refused command that carries both
    // bits changes neither value.
    if ((command & ZV_TRANS_MODIFY_MCH_FLAGS) && x->n_flags == 0)
        return ZVI_ERROR(ZV_ERR_MCH_NUM_FLAGS);
    ZVI_tdi_trans_resources &r = d->res;
    if (command & ZV_TRANS_MODIFY_MCH_FLAGS)
        r.mch_flags = x->n_flags;
    if (command & ZV_TRANS_MODIFY_MCH_TGPT)
        r.mch_tgpt_high = x->tgpt_high;
    const ZVI_trans_global *g = ZVI_TransGlobal(chip);
    // For a device not yet committed the stored values are enough, since the commit builds the
    // TGPT entry from them.
    if (d->commit_state == ZVI_TRANS_COMMITTED && d->tx_present && g && g->tgpt) {
        const uintptr_t e = g->tgpt + ZVI_TRANS_ENTRY_BYTES * d->port_number;
        // Only the top byte of each field is replaced. The lower 24 bits here, and the bus numbers
        // in the halfword below, must survive: 0x0104 with a new high value of 3 becomes 0x0304.
        zvl_be_store32(e + 8, (zvl_be_load32(e + 8) & 0x00FFFFFFu) | ZV_U32{r.mch_flags} << 24);
        zvl_be_store16(e + 6, static_cast<ZV_U16>((zvl_be_load16(e + 6) & 0x00FFu) | ZV_U32{r.mch_tgpt_high} << 8));
    }
    return ZV_OK;
}

ZV_status ZVI_DeviceDeleteTdiTransMch(ZV_U32, ZVI_tdi_trans_device *d)
{
    // Only the pools are given back here; a DLCI table is returned separately through
    // ZVI_TransMchDlciRelease.
    mch_free_pools(*d);
    return ZV_OK;
}

ZV_status ZVI_TransMchDlciCommit(ZV_U32 chip, ZVI_tdi_trans_device *head, ZV_U8 lookup, ZV_U32 dlcis, ZV_U32 rx)
{
    if (lookup != 0)
        return ZV_OK; /* hash devices read the Frame Relay DLCI hash the multichannel commit copies */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    // The table has `rx` rows of `dlcis` two-byte entries: 1024 DLCIs and 32 rows take 65536
    // bytes. The product is formed in 64 bits so that one beyond 32 bits is refused as a failed
    // allocation instead of wrapping to a small size.
    const uint64_t bytes = uint64_t{dlcis} * 2 * rx;
    const ZV_U32 bus = bytes <= 0xFFFFFFFFu ? ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, kDlciVbus),
                                                          static_cast<ZV_U32>(bytes), 4)
                                            : 0;
    if (bus == 0)
        return ZVI_ERROR(ZV_ERR_MC_FR_DLCI_LOOKUP_ALLOCATION);
    head->dlci_bus = bus;
    head->dlci_host = ZVI_MemoryOffsetOfVirtualBus(map, kDlciVbus) + bus;
    // This is the size of one row, not of the table; ZVI_TransMchParent halves it to get back the
    // number of DLCIs.
    head->dlci_bytes = dlcis * 2;
    return ZV_OK;
}

void ZVI_TransMchDlciRelease(ZV_U32 chip, ZVI_tdi_trans_device *head)
{
    // The bank must be the one the table was allocated from. Clearing the fields afterwards makes
    // a second release do nothing and lets ZVI_TransMchParent report that there is no table.
    if (head->dlci_bus != 0)
        (void)ZVI_free(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(chip), kDlciVbus), head->dlci_bus);
    head->dlci_bus = 0;
    head->dlci_host = 0;
    head->dlci_bytes = 0;
}

ZV_status ZVI_TransMchCommit(ZV_U32 chip)
{
    const ZVI_trans_global *g = ZVI_TransGlobal(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* What the multichannel commit names to the firmware of this module's tables. */
    const ZVI_mch_commit_record record = {{g->rgpt_bus, g->tgpt_bus}, g->rgpt_bus, g->tgpt_bus, g->stats_bus};
    return zvi::module_call<&S::mch_commit>(ZV_status{ZV_OK}, chip, ZVI_MemoryMapGet(chip), &record);
}

/* ---- what the multichannel devices read ---- */

ZV_status ZVI_TransMchParent(ZV_U32 chip, ZV_U32 index, ZVI_mch_parent *parent)
{
    const ZVI_tdi_trans_device *d = mch_device(chip, index);
    if (!d || !parent)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_tdi_trans_resources &r = d->res;
    ZVI_mch_parent &v = *parent;
    // The caller's record is cleared first, so nothing from an earlier use remains in a field not
    // set below.
    v = ZVI_mch_parent{};
    v.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_TDI_TRANS, chip, index);
    v.port = d->head.port;
    v.line = d->port_number;
    v.iw_bkgnd = d->iw_bkgnd;
    // Mode 8 is the one taken as 24 slots; every other mode counts as 32.
    v.mode = d->mode == 8 ? ZVI_MCH_PARENT_24_SLOTS : ZVI_MCH_PARENT_32_SLOTS;
    /* Channel entries in multiframe 1 are what the CAS signalling rides on;
       the devices' TMR entries then need the CAS bits when enabled. */
    v.cas = d->tx_cas || d->rx_cas ? 1 : 0;
    v.table_forbidden = d->dlci_bus == 0;
    v.tx_channels = r.mch_tx;
    v.rx_channels = r.mch_rx;
    v.max_sdu = r.mch_max_sdu;
    // The areas read as 0 until the device is committed and for a direction it does not have. The
    // bank test also protects the array index.
    const bool committed = d->commit_state == ZVI_TRANS_COMMITTED && r.mch_vbank < ZVI_TRANS_VBANKS;
    v.tx_tsat = committed && d->tx_present ? d->tx_areas[r.mch_vbank] : 0;
    v.rx_tsat = committed && d->rx_present ? d->rx_areas[r.mch_vbank] : 0;
    v.mem_bus = r.mch_bus;
    v.host_offset = ZVI_MemoryOffsetOfVbank(r.mch_vbank);
    v.dlci_bus = d->dlci_bus;
    v.dlci_host = d->dlci_host;
    v.dlci_entries = d->dlci_bytes / 2;
    v.tmr = d->tmr;
    return ZV_OK;
}

ZV_status ZVI_TransMchTsatGet(ZV_U32 chip, ZV_U32 index, ZV_U32 frame_bit, ZV_U32 *tsat)
{
    ZVI_tdi_trans_device *d = mch_device(chip, index);
    // A wrong device or multiframe is reported like an exhausted pool, so the caller cannot tell
    // these cases apart by this code.
    if (!d || frame_bit > 1)
        return ZVI_ERROR(ZV_ERR_NO_FREE_CHANNEL);
    return ZVI_TransTsatGet(&d->res.tx_pool[frame_bit], tsat);
}

ZV_status ZVI_TransMchTsatFree(ZV_U32 chip, ZV_U32 index, ZV_U32 frame_bit, ZV_U32 tsat)
{
    ZVI_tdi_trans_device *d = mch_device(chip, index);
    if (!d || frame_bit > 1)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The entry has to go back with the frame_bit it was taken with, since each multiframe has its
    // own pool.
    return ZVI_TransTsatFree(&d->res.tx_pool[frame_bit], tsat);
}

ZV_status ZVI_TransMchMapSlots(ZV_U32 chip, ZV_U32 index, ZV_U32 n, const ZV_U32 *slots, ZVI_tmr_info **nodes,
                               ZV_U32 *count, ZV_U32 *mask)
{
    const ZVI_tdi_trans_device *d = mch_device(chip, index);
    if (!d)
        return ZVI_ERROR(ZV_ERR_MCH_SLOTS_ALLOCATION);
    // The slots are resolved against the parent device's own TMR information, the same that
    // ZVI_TransMchParent hands out.
    return ZVI_MapSlotsToReg(d->tmr, n, slots, nodes, count, mask);
}

} // extern "C"
