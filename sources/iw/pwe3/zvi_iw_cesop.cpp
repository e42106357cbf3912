/*
 * CESoP: the feature, the system, the commit and the table services (see
 * zvi_iw_cesop.h).
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_iw_cesop"
#include "core/zvi_status.h"

#include "iw/pwe3/zvi_iw_cesop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_display.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

namespace q = zvi::cesop_qat;

// The two values are also single bits: commit_record tests bit 0 for the framer and bit 1 for TDM,
// while the other functions compare the whole value.
constexpr ZV_U32 kFramer = ZVI_CESOP_IF_FRAMER, kTdm = ZVI_CESOP_IF_TDM;
constexpr ZV_U32 kLimitTdmPorts = 3;

// Null when the chip has no interworking record, so callers test the result before they touch
// iw_modes or the slots.
ZVI_iw_global_record *global(ZV_U32 chip) { return zvi::find<zvi::slot::IwGlobal>(chip); }

/* The record slot of a port interface given to the feature: the framer's for 1, the TDM one otherwise. */
ZV_U32 slot_of(ZV_U32 port_interface) { return port_interface == kFramer ? 0u : 1u; }
// Gives the bit kept in iw_modes for the same interface that slot_of places in the cesop array.
// The two must stay in step, because an interface counts as present only when its bit and its slot
// are both set.
ZV_U32 mode_of(ZV_U32 port_interface)
{
    return port_interface == kFramer ? ZVI_CESOP_MODE_FRAMER : ZVI_CESOP_MODE_TDM;
}

/* Chip memory on a virtual bus, aligned, zeroed: host and chip address, or false. */
bool chip_block(ZV_U32 chip, ZV_U32 vbus, ZV_U32 size, ZV_U32 align, uintptr_t *host, ZV_U32 *bus)
{
    // On failure neither output is written, so the caller's record keeps the addresses it had.
    const uintptr_t h = ZVI_host_malloc(chip, vbus, size, align);
    if (!h)
        return false;
    (void)ZVI_memclr(h, size);
    *host = h;
    *bus = ZVI_get_zelbus_from_host(chip, vbus, h);
    return true;
}

/* An index list of n 4-byte elements over zeroed host storage. */
ZV_status index_list(ZV_U32 n, ZV_U32 **storage, ZVI_list_lifo **list, ZV_U32 storage_error)
{
    // One element per index, so the element of index i is storage + i. The two "free" items of
    // ZVI_IwCesopPwe3Table rebuild an element's address that way from the index alone.
    auto *s = static_cast<ZV_U32 *>(std::calloc(n, sizeof(ZV_U32)));
    if (!s)
        return ZVI_ERROR(storage_error);
    // The list works over this storage without owning it. If the list cannot be made, the storage
    // is freed here because the caller has not been given the pointer yet.
    if (ZV_status st = ZVI_ListLifoCreate(list, s, n, sizeof(ZV_U32)); ZV_ERROR_P(st)) {
        std::free(s);
        return st;
    }
    *storage = s;
    return ZV_OK;
}

/* One record's tables (framer or TDM steps). */
ZV_status commit_record(ZV_U32 chip, ZVI_iw_cesop &r, ZVI_ta_record *ta)
{
    // The interface bits choose the branch for the whole commit. A record with neither bit is
    // refused before anything is allocated.
    const bool framer = (r.port_interface & 1u) != 0;
    if (!framer && !(r.port_interface & 2u))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 header = 0;
    if (framer) {
        // The framer's table has one entry for each channel the modules report, and a count of
        // zero is refused rather than turned into an empty table.
        const ZV_U32 n =
            zvi::module_call<&ZVI_service_ops::zmux_trans_channels>(ZV_U32{0}, chip);
        if (n == 0)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_OVER_QBX);
        if (!chip_block(chip, ZVI_CESOP_VBUS_QAT, n * ZVI_CESOP_QAT_ENTRY, ZVI_CESOP_QAT_ENTRY, &r.qat_host, &r.qat))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_QAT_ALLOCATION);
        // This count is the bound ops_qat_entry checks, so it is set only once the table behind it
        // exists.
        r.qat_entries = n;
        r.l2iwt = ZVI_CESOP_NO_L2IWT;
        r.l2iwt_host = 0; /* no table: nothing may be written there */
        r.l2iwt_entries = 0;
        header = ZVI_CESOP_HEADER_FRAMER;
    } else {
        // On TDM the tables are sized by the chip's port limit instead of a channel count.
        ZV_U16 p = 0;
        if (ZV_status s = ZVI_Limits(chip, kLimitTdmPorts, &p); ZV_ERROR_P(s))
            return s;
        if (p == 0)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_OVER_TDM);
        if (!chip_block(chip, ZVI_CESOP_VBUS_QAT, p * ZVI_CESOP_L2IWT_PORT, ZVI_CESOP_QAT_ENTRY, &r.qat_host, &r.qat))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_QAT_ALLOCATION);
        // Each port has 32 entries, so 4 ports give 128 entries with valid indexes 0 to 127.
        r.qat_entries = 32u * p;
        if (!chip_block(chip, ZVI_CESOP_VBUS_L2IWT, p * ZVI_CESOP_L2IWT_PORT, 32, &r.l2iwt_host, &r.l2iwt))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_L2IWT_ALLOCATION);
        // The same count as the QAT, so an index within one table is within the other.
        r.l2iwt_entries = 32u * p;
        header = ZVI_CESOP_HEADER_TDM;
    }
    // One zeroed handle for each QAT entry. It comes from calloc, not from chip memory, so
    // ZVI_IwCesopRelease has to free it.
    if (!r.rx_bound) {
        r.rx_bound = static_cast<ZV_handle *>(std::calloc(r.qat_entries, sizeof(ZV_handle)));
        if (!r.rx_bound)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_QAT_ALLOCATION);
    }
    /* The differential-timing block with the ABS table after its header. */
    if (r.ts_gen_present || r.tx_ts_present || r.max_abs_pws > 0) {
        // The header always comes first and the ABS entries follow it. With no ABS channels the
        // block is the header alone.
        const ZV_U32 size = header + ZVI_CESOP_ABS_ENTRY * r.max_abs_pws;
        if (!chip_block(chip, ZVI_CESOP_VBUS_QAT, size, 16, &r.diff_host, &r.diff_block))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_DIFF_TIMING_ALLOCATION);
        // The framer's global timestamp entry is filled by clock recovery, and only when a
        // registry exists and transmit timestamps were accepted.
        if (framer) {
            if (const ZVI_clock_rec_registry *cr = ZVI_ClockRecRegistryOf(&r); cr && r.tx_ts_present)
                if (ZV_status s = ZVI_ClockRecTxTsGlobalInit(cr, r.diff_host); ZV_ERROR_P(s))
                    return s;
            // The chip and host addresses move by the same offset, so both name the same bytes of
            // the block.
            r.framer_area = r.diff_block + ZVI_CESOP_FRAMER_AREA;
            r.framer_area_host = r.diff_host + ZVI_CESOP_FRAMER_AREA;
        } else {
            // On TDM the first 16 bytes are written here as four big-endian words. A timestamp
            // part that is not present leaves a zero base instead of a stale address.
            zvl_be_store32(r.diff_host, r.ts_gen_present ? r.ts_base : 0u);
            zvl_be_store32(r.diff_host + 4,
                           r.tx_ts_present ? ZVI_ClockRecTxTsBaseGet(ZVI_ClockRecRegistryOf(&r)) : 0u);
            zvl_be_store32(r.diff_host + 8, 0);
            // The bus type sits in the low bits and the port size starts at bit 2: type 1 with
            // size 2 gives 1 | 8 = 9.
            zvl_be_store32(r.diff_host + 12, ZV_U32{r.ts_bus_type} | ZV_U32{r.ts_port_size} << 2);
            r.framer_area = 0;
            r.framer_area_host = 0;
        }
    } else {
        // Clearing these matters because diff_block is handed to the TA below even when there is
        // no block; it must then be 0.
        r.diff_block = 0, r.diff_host = 0, r.framer_area = 0, r.framer_area_host = 0;
    }
    // diff_block is valid here, since a non-zero max_abs_pws is one of the conditions that
    // allocates the block above.
    if (r.max_abs_pws > 0) {
        r.abs_table = r.diff_block + header;
        r.abs_host = r.diff_host + header;
        if (ZV_status s = index_list(r.max_abs_pws, &r.abs_storage, &r.abs_list, ZV_ERR_IW_CESOP_ABS_INDICES_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
    }
    // The table and its index list are sized from the same max_oobc_flows, which is also the limit
    // checked when an index is given back.
    if (r.max_oobc_flows > 0) {
        if (!chip_block(chip, ZVI_CESOP_VBUS_OOBC, r.max_oobc_flows * ZVI_CESOP_OOBC_ENTRY, 16, &r.oobc_host,
                        &r.oobc_table))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_OOBC_ALLOCATION);
        if (ZV_status s =
                index_list(r.max_oobc_flows, &r.oobc_storage, &r.oobc_list, ZV_ERR_IW_CESOP_OOBC_INDICES_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
    }
    // Clock recovery receives the record itself, so it runs after the tables and their addresses
    // have been filled in.
    if (r.clock_rec)
        if (ZV_status s = ZVI_ClockRecCommit(chip, framer ? ZVI_CESOP_IF_FRAMER : ZVI_CESOP_IF_TDM, &r); ZV_ERROR_P(s))
            return s;
    // The TA is given the table addresses last. A failed allocation above returns first, so this
    // function never publishes the address of a table it could not build.
    if (framer) {
        if (ZV_status s = ZVI_TaResBSet(ta, ZVI_CESOP_TA_FRAMER_QAT, r.qat); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_TaResBSet(ta, ZVI_CESOP_TA_FRAMER_DIFF, r.diff_block); ZV_ERROR_P(s))
            return s;
    } else {
        if (ZV_status s = ZVI_TaResBSet(ta, ZVI_CESOP_TA_TDM_DIFF, r.diff_block); ZV_ERROR_P(s))
            return s;
        // Without flows no table was allocated, so the OOBC address is left unset.
        if (r.max_oobc_flows > 0)
            if (ZV_status s = ZVI_TaResBSet(ta, ZVI_CESOP_TA_TDM_OOBC, r.oobc_table); ZV_ERROR_P(s))
                return s;
    }
    return ZV_OK;
}

/* ---- the system family -------------------------------------------------------------------------------------- */

ZV_status system_create(ZV_handle *system, ZV_U32 chip, ZV_U32 type, void *config)
{
    return ZVI_IwCesopSystemCreate(system, chip, type, config);
}

// The one system has no record of its own: its entry is embedded in a CESoP record, the framer's
// if there is one and otherwise the TDM one. The pointer therefore lives only as long as that
// record. Only index 0 is answered, the index ZVI_IwCesopSystemCreate puts in the handle.
ZVI_iw_system_entry *system_head(ZV_handle system)
{
    const ZVI_iw_global_record *g = global(zvi::handle_chip(system));
    if (!g || zvi::handle_index(system) != 0)
        return nullptr;
    ZVI_iw_cesop *r = g->cesop[0] ? g->cesop[0] : g->cesop[1];
    return r ? &r->system : nullptr;
}

// The handle is ignored because the system owns nothing; the records it was shown through go in
// ZVI_IwCesopRelease.
ZV_status system_remove(ZV_handle) { return ZVI_IwCesopSystemDelete(); }

// Value initialisation leaves every operation not set here null or zero.
constexpr ZVI_iw_system_type_ops kSystem = [] {
    ZVI_iw_system_type_ops o{};
    o.create = system_create;
    o.head = system_head;
    o.remove = system_remove;
    return o;
}();

/* ---- what the PWE3 channels ask -------------------------------------------------------------------------------- */

/* The record of an interface, or NULL (nothing raised) where CESoP is not initialised. */
ZVI_iw_cesop *record_of(ZV_U32 chip, ZV_U32 port_interface)
{
    // ZVI_RegistryIwCesopGet raises an error for an absent interface, so this quiet test has to
    // come first.
    if (!ZVI_RegistryIwModesCheckCesop(chip, port_interface))
        return nullptr;
    ZVI_iw_cesop *r = nullptr;
    return ZV_ERROR_P(ZVI_RegistryIwCesopGet(&r, chip, port_interface)) ? nullptr : r;
}

// Gives the host and chip address of the same QAT entry. Both outputs are written only on success,
// and an index equal to qat_entries is already out of range.
ZV_status ops_qat_entry(ZV_U32 chip, ZV_U32 port_interface, ZV_U32 index, uintptr_t *host, ZV_U32 *bus)
{
    ZVI_iw_cesop *r = nullptr;
    if (ZV_status s = ZVI_RegistryIwCesopGet(&r, chip, port_interface); ZV_ERROR_P(s))
        return s;
    // A record that has not been committed is still zeroed by calloc, so its count of 0 refuses
    // every index.
    if (index >= r->qat_entries || !r->qat_host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *host = r->qat_host + uintptr_t{ZVI_CESOP_QAT_ENTRY} * index;
    *bus = r->qat + ZVI_CESOP_QAT_ENTRY * index;
    return ZV_OK;
}

// Takes no interface because only the TDM record has this table. Entries are 32 bytes, so index 3
// lies 96 bytes from the base in both address spaces.
ZV_status ops_l2iwt_entry(ZV_U32 chip, ZV_U32 index, uintptr_t *host, ZV_U32 *bus)
{
    ZVI_iw_cesop *r = nullptr;
    if (ZV_status s = ZVI_RegistryIwCesopGet(&r, chip, kTdm); ZV_ERROR_P(s))
        return s;
    if (index >= r->l2iwt_entries || !r->l2iwt_host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *host = r->l2iwt_host + uintptr_t{32} * index;
    *bus = r->l2iwt + 32u * index;
    return ZV_OK;
}

/* The firmware of this chip must carry CESoP over the interface asked for. */
ZV_status ZVI_IwCesopDpsFeatureCheck(ZV_U32 chip, ZV_U32 feature)
{
    // A zero answer means the feature is not available, and the initialisation stops before a
    // record is made.
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, feature))
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_IwCesopDpsFeatureCheck", __LINE__, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    return ZV_OK;
}

} // namespace

extern "C" {

// One entry point for all that a PWE3 channel asks of CESoP. The meaning of the last two arguments
// depends on the item: value is an output for some, while for others it brings in a handle or the
// address of a structure, and index may be an entry number, a threshold or an offset. A caller
// must therefore load *value first for the items that read it.
ZV_status ZVI_IwCesopPwe3Table(ZV_U32 chip, ZV_U32 port_interface, ZV_U32 item, ZV_U32 index, uintptr_t *value)
{
    if (!value)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* A table's place on an interface without CESoP: none, which is an
       answer (a PWE3 channel looks for its entry whatever its interface). */
    if (item <= ZVI_CESOP_PW_L2IWT_ENTRY && !ZVI_RegistryIwModesCheckCesop(chip, port_interface)) {
        *value = 0;
        // The comparison above relies on the numbering of the items. Those numbered after
        // ZVI_CESOP_PW_L2IWT_ENTRY skip this quiet answer and get ZV_ERR_IW_CESOP_UNDEFINED from
        // the lookup below when the interface has no CESoP.
        return ZV_OK;
    }
    ZVI_iw_cesop *r = nullptr;
    if (ZV_status s = ZVI_RegistryIwCesopGet(&r, chip, port_interface); ZV_ERROR_P(s))
        return s;
    ZV_U32 bus = 0;
    switch (item) {
    case ZVI_CESOP_PW_QAT_BASE:
        // The host address shows whether the table exists, but the answer is the chip address.
        if (!r->qat_host)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        *value = r->qat;
        return ZV_OK;
    case ZVI_CESOP_PW_L2IWT_BASE:
        // A framer record holds a marker in l2iwt and 0 in l2iwt_host, so testing the host address
        // keeps the marker from being handed out as a base.
        if (!r->l2iwt_host)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        *value = r->l2iwt;
        return ZV_OK;
    // Unlike the base items, the entry items answer with the host address; the chip address goes
    // to a local and is dropped.
    case ZVI_CESOP_PW_QAT_ENTRY:
        return ops_qat_entry(chip, port_interface, index, value, &bus);
    case ZVI_CESOP_PW_L2IWT_ENTRY:
        // ops_l2iwt_entry reads the TDM record whatever the caller's interface, so a framer
        // request must be stopped here or it would receive a TDM entry.
        if (port_interface != kTdm)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        return ops_l2iwt_entry(chip, index, value, &bus);
    case ZVI_CESOP_PW_OOBC_FREE: {
        /* the index a receive binding took, and the flow counted with it */
        if (!r->oobc_list || index >= r->max_oobc_flows)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The count below drops only after the list has taken the index back, so a failed return
        // leaves it unchanged.
        if (ZV_status s = ZVI_ListLifoPut(r->oobc_list, r->oobc_storage + index, index); ZV_ERROR_P(s))
            return s;
        // The count stops at 0 instead of wrapping.
        if (r->oobc_in_use > 0)
            r->oobc_in_use--;
        return ZV_OK;
    }
    case ZVI_CESOP_PW_ABS_FREE:
        // max_abs_pws bounds the element address computed from index, since the storage has
        // exactly that many elements.
        if (!r->abs_list || index >= r->max_abs_pws)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        return ZVI_ListLifoPut(r->abs_list, r->abs_storage + index, index);
    case ZVI_CESOP_PW_ABS_TAKE: {
        // Gives a configuration without ABS timing its own error, apart from a list that cannot
        // supply an index.
        if (r->max_abs_pws == 0)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_ABS_TIMING_NOT_USED);
        ZV_U32 taken = 0;
        // The element is not asked for: the index is enough, because the matching free item finds
        // the element from it.
        if (ZV_status s = ZVI_IwCesopAbsTableGet(chip, nullptr, &taken, port_interface); ZV_ERROR_P(s))
            return s;
        *value = taken;
        return ZV_OK;
    }
    case ZVI_CESOP_PW_ABS_SET: {
        // Here *value arrives as the address of the caller's fill structure.
        const auto *f = reinterpret_cast<const ZVI_cesop_abs_fill *>(*value);
        // ZVI_IwCesopAbsTableSet checks neither its table address nor its index, so both are
        // checked here.
        if (!f || !r->abs_host || index >= r->max_abs_pws)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        return ZVI_IwCesopAbsTableSet(chip, r->abs_host, f->framed, f->line_type, f->ts_const, f->payload_size,
                                      f->slots, index);
    }
    // Here index is the jitter threshold and *value the handle whose table entry is to be changed.
    case ZVI_CESOP_PW_JITTER_MAX: {
        const uintptr_t entry = ZVI_RegistryGetDpsFiwt(static_cast<ZV_handle>(*value));
        if (!entry)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        return ZVI_IwCesopFlowAggregationSetJitterMaxThreshold(entry, index);
    }
    // Answers 0 without an error when no OOBC table was allocated, unlike the two base items
    // above.
    case ZVI_CESOP_PW_CAS_BASE:
        *value = r->oobc_table;
        return ZV_OK;
    case ZVI_CESOP_PW_TS_OFFSET: {
        const uintptr_t entry = ZVI_RegistryGetDpsFiwt(static_cast<ZV_handle>(*value));
        if (!entry)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The offset is stored relative to 36 and cut to 8 bits, so a smaller offset wraps: 40 is
        // stored as 4, and 30 as 250.
        zvl_be_store16(entry + 36, static_cast<ZV_U16>((index - 36u) & 0xFFu));
        return ZV_OK;
    }
    case ZVI_CESOP_PW_RTPT_INIT: {
        /* The RTP timestamp entry of a differential interface starts from the reference clock's tick per
           frame; without clock recovery there is no table to start. */
        const ZVI_clock_rec_registry *cr = ZVI_ClockRecRegistryOf(r);
        if (!cr)
            return ZV_OK;
        // A zero address means clock recovery has no entry for this index, which is reported as an
        // invalid interface id.
        const uintptr_t e = ZVI_ClockRecRtptEntry(cr, index);
        if (!e)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_IF_ID_INVALID);
        zvl_be_store32(e, 0);
        zvl_be_store32(e + 4, 0);
        // There are 8000 frames a second, so a 19440000 Hz reference gives 2430 ticks, stored as
        // 0xB000097E. The division drops any remainder.
        zvl_be_store32(e + 8, (cr->diff_ref_clock / 8000u) | 0xB0000000u);
        zvl_be_store32(e + 12, 0);
        return ZV_OK;
    }
    case ZVI_CESOP_PW_TX_TS_SET: {
        /* Entry `index` of the transmit timestamp table heading the differential-timing block (entry 0 is
           the global one). */
        const auto *ts = reinterpret_cast<const ZVI_cesop_tx_ts *>(*value);
        const ZV_U32 header = port_interface == kTdm ? ZVI_CESOP_HEADER_TDM : ZVI_CESOP_HEADER_FRAMER;
        // Index 0 would overwrite the global entry, and an index at or past header / 16 would land
        // in the ABS table that follows the header.
        if (!ts || !r->diff_host || index == 0 || index >= header / 16u)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const uintptr_t e = r->diff_host + 16u * uintptr_t{index};
        // The first word is cleared whatever the mode. With upi_mode 0 nothing more is written, so
        // the other three words keep their contents.
        zvl_be_store32(e, 0);
        if (ts->upi_mode == 0)
            return ZV_OK;
        const ZVI_clock_rec_registry *cr = ZVI_ClockRecRegistryOf(r);
        // Clock recovery's port size wins when a registry exists; otherwise the size kept with the
        // timestamp settings is used.
        const ZV_U32 size = cr ? cr->clock_rec_portsize : r->ts_port_size;
        // Any non-zero mode other than 8 counts as 4.
        const ZV_U32 unit = (ts->upi_mode == 8 ? 8u : 4u) << size;
        // The index is scaled by the unit and moved on by one port-size step. With upi_mode 8,
        // size 1 and index 3 the unit is 16 and the sum 3 * 16 + 2 = 0x32, or 0x1032 when mode is
        // non-zero.
        zvl_be_store32(e + 4, (ts->index * unit + (1u << size)) | (ts->mode != 0 ? 0x1000u : 0u));
        // The constant starts at bit 12, above a 12-bit phy: constant 0x10 with phy 5 gives
        // 0x10005.
        zvl_be_store32(e + 8, ts->ts_const << 12 | (ts->phy & 0xFFFu));
        zvl_be_store32(e + 12, 0);
        return ZV_OK;
    }
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
}

/* ---- feature ---------------------------------------------------------------------------------------------------- */

ZV_status ZVI_IwCesopInit(ZV_U32 chip_word, const ZV_feature_iw_cesop *f)
{
    /* 1. Interface 3 (both bits) would share the TDM slot while committing as a framer: refused. */
    if (!f)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (f->port_interface != kFramer && f->port_interface != kTdm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 2. */
    if (f->max_abs_pws > ZV_CESOP_MAX_ABS_PWS)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_MAX_ABS_PW_CONFIG);
    /* 3. */
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    ZVI_iw_global_record *g = global(chip);
    // CESoP adds its record to the chip's global one and does not create that, so the global
    // record must exist first.
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    /* 4. */
    const ZV_U32 slot = slot_of(f->port_interface), mode = mode_of(f->port_interface);
    /* 5. */
    if (!(g->iw_modes & mode) || !g->cesop[slot]) {
        const ZV_U32 feature = f->port_interface == kFramer ? ZVI_CESOP_FEATURE_FRAMER : ZVI_CESOP_FEATURE_TDM;
        // Checked only when a record is about to be created, and before the allocation, so a
        // refusal leaves nothing to undo.
        if (ZV_status s = ZVI_IwCesopDpsFeatureCheck(chip, feature); ZV_ERROR_P(s))
            return s;
        // The zeroing is relied on: null pointers and zero counts are how the lookups and the
        // release recognise a record that has not been committed.
        auto *r = static_cast<ZVI_iw_cesop *>(std::calloc(1, sizeof(ZVI_iw_cesop)));
        if (!r)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_ALLOCATION);
        /* The one CESoP system, made before this interface was, gave its buffer gap to the records it
           found; this one takes it as well (0 while no system exists). */
        if (const ZVI_iw_cesop *other = g->cesop[1 - slot])
            r->buffer_gap = other->buffer_gap;
        // Slot and mode bit are set together because ZVI_RegistryIwModesCheckCesop needs both.
        g->cesop[slot] = r;
        g->iw_modes |= mode;
    }
    /* 6. A second initialisation changes these three and keeps everything else. */
    ZVI_iw_cesop &r = *g->cesop[slot];
    r.port_interface = f->port_interface;
    r.max_oobc_flows = f->max_oobc_flows;
    r.max_abs_pws = f->max_abs_pws;
    // The whole structure is copied, so the two pointers in the copy are cleared below; otherwise
    // the record would hold on to arrays that belong to the caller.
    r.feature = *f;
    /* 7. The timestamp records are kept as clock recovery accepts them. */
    r.ts_gen_present = r.tx_ts_present = 0;
    r.feature.rx_ts_params = nullptr;
    r.feature.tx_ts_params = nullptr;
    // Clock recovery is given the caller's structure, not the copy, because only that one still
    // has the timestamp arrays.
    return ZVI_ClockRecInit(chip, &r, f);
}

// Allocates nothing: it passes the buffer gap to the records that exist and makes a handle with
// index 0. At least one interface must be initialised first, and the handle is written only after
// every check has passed.
ZV_status ZVI_IwCesopSystemCreate(ZV_handle *handle, ZV_U32 chip, ZV_U32 type, const void *config)
{
    const auto *c = static_cast<const ZV_iw_sys_cesop *>(config);
    // One gap value is accepted, so the records cannot end up with different gaps.
    if (!c || c->buffer_gap != ZVI_CESOP_GAP)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!ZVI_CesopInitialized(chip))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_UNDEFINED);
    for (ZV_U32 pi : {kFramer, kTdm})
        if (ZVI_iw_cesop *r = record_of(chip, pi))
            r->buffer_gap = c->buffer_gap;
    *handle = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, chip, 0);
    return ZV_OK;
}

// Creation allocated nothing, so there is nothing to free, and the records keep their buffer gap.
ZV_status ZVI_IwCesopSystemDelete(void) { return ZV_OK; }

void ZVI_IwCesopSystemDisplay(ZV_U32 indent, ZV_handle system)
{
    const ZV_U32 chip = zvi::handle_chip(system);
    for (ZV_U32 pi : {kFramer, kTdm})
        if (const ZVI_iw_cesop *r = record_of(chip, pi)) {
            char text[ZVI_DUMP_LINE_SIZE];
            // Keeps the padding between 0 and 63 so that it cannot use up the line buffer; an
            // indent of 70 prints 6 spaces.
            const int n = static_cast<int>(indent % 64);
            std::snprintf(text, sizeof text, "%*sCESOP port interface = %s\n", n, "", pi == kFramer ? "QBX" : "TDM");
            ZVI_DumpString(text);
            std::snprintf(text, sizeof text, "%*sBuffer gap = %u\n", n, "", r->buffer_gap);
            ZVI_DumpString(text);
        }
}

// Builds the tables of each initialised interface. Initialisation must come before it, since the
// table sizes are taken from the record.
ZV_status ZVI_IwCesopCommit(ZV_U32 chip)
{
    /* 1. */
    if (!zvi::find<zvi::slot::Memory>(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // A chip without CESoP has nothing to commit, which counts as success.
    if (!ZVI_CesopInitialized(chip))
        return ZV_OK;
    /* 2. */
    ZVI_iw_global_record *g = global(chip);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!g || !ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The framer's slot comes first. The first failure ends the commit, and what an earlier record
    // has built is left in place.
    for (ZVI_iw_cesop *r : g->cesop)
        if (r)
            if (ZV_status s = commit_record(chip, *r, ta); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

// Frees the records of both slots with their host storage. Each slot is set to null, so a second
// call finds nothing to free.
void ZVI_IwCesopRelease(ZVI_iw_cesop **records)
{
    for (ZV_U32 k = 0; k < 2; k++) {
        ZVI_iw_cesop *r = records[k];
        if (!r)
            continue;
        // The lists go before the storage they were built over.
        if (r->abs_list)
            (void)ZVI_ListLifoDelete(r->abs_list);
        if (r->oobc_list)
            (void)ZVI_ListLifoDelete(r->oobc_list);
        // free accepts null, so a record that was never committed needs no special case.
        std::free(r->abs_storage);
        std::free(r->oobc_storage);
        std::free(r->rx_bound);
        // Clock recovery reaches its data through the record, so it must be released before the
        // record is freed.
        ZVI_ClockRecRelease(r);
        std::free(r); /* its chip tables go with the driver's chip memory */
        records[k] = nullptr;
    }
}

// Null for any other type tells the caller that CESoP does not handle it.
const ZVI_iw_system_type_ops *ZVI_IwCesopSystemType(ZV_U32 type)
{
    return type == ZV_IW_SYSTEM_CESOP ? &kSystem : nullptr;
}

/* ---- services ------------------------------------------------------------------------------------------------------- */

ZV_U32 ZVI_RegistryIwModesCheckCesop(ZV_U32 chip, ZV_U32 port_interface)
{
    const ZVI_iw_global_record *g = global(chip);
    // slot_of and mode_of treat every value but the framer's as TDM, so an unknown interface has
    // to be turned away here.
    if (!g || (port_interface != kFramer && port_interface != kTdm))
        return 0;
    return (g->iw_modes & mode_of(port_interface)) && g->cesop[slot_of(port_interface)] ? 1u : 0u;
}

ZV_U32 ZVI_CesopInitialized(ZV_U32 chip)
{
    return ZVI_RegistryIwModesCheckCesop(chip, kFramer) || ZVI_RegistryIwModesCheckCesop(chip, kTdm) ? 1u : 0u;
}

// The lookup that raises errors; record_of is its quiet counterpart. The output is cleared first,
// so it is null after any failure.
ZV_status ZVI_RegistryIwCesopGet(ZVI_iw_cesop **record, ZV_U32 chip, ZV_U32 port_interface)
{
    *record = nullptr;
    if (!ZVI_RegistryIwModesCheckCesop(chip, port_interface))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_UNDEFINED);
    const ZVI_iw_global_record *g = global(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    *record = g->cesop[slot_of(port_interface)];
    return ZV_OK;
}

// Null when the interface has no CESoP, but also when no list was built: before the commit, or
// with no ABS channels configured.
ZVI_list_lifo *ZVI_RegistryIwCesopAbsIndicesListGet(ZV_U32 chip, ZV_U32 port_interface)
{
    const ZVI_iw_cesop *r = record_of(chip, port_interface);
    return r ? r->abs_list : nullptr;
}

ZVI_list_lifo *ZVI_RegistryIwCesopCasIndicesListGet(ZV_U32 chip, ZV_U32 port_interface)
{
    const ZVI_iw_cesop *r = record_of(chip, port_interface);
    return r ? r->oobc_list : nullptr;
}

// Takes a free ABS index from the interface's list. The caller may pass null for whichever of the
// two outputs it does not want.
ZV_status ZVI_IwCesopAbsTableGet(ZV_U32 chip, void **element, ZV_U32 *index, ZV_U32 port_interface)
{
    ZVI_list_lifo *l = ZVI_RegistryIwCesopAbsIndicesListGet(chip, port_interface);
    if (!l)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    void *e = nullptr;
    ZV_U32 i = 0;
    if (ZV_status s = ZVI_ListLifoGet(l, &e, &i); ZV_ERROR_P(s))
        return s;
    *static_cast<ZV_U32 *>(e) = i; /* the taker keeps the element, holding its index */
    if (element)
        *element = e;
    if (index)
        *index = i;
    return ZV_OK;
}

// The index is read back from the element, so the element must come from ZVI_IwCesopAbsTableGet
// and must not have been overwritten since.
ZV_status ZVI_IwCesopAbsTableFree(ZV_U32 chip, void *element, ZV_U32 port_interface)
{
    ZVI_list_lifo *l = ZVI_RegistryIwCesopAbsIndicesListGet(chip, port_interface);
    if (!l || !element)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_ListLifoPut(l, element, *static_cast<ZV_U32 *>(element));
}

// Works out how far the timestamp advances per packet and writes it as a 16-byte entry: a whole
// increment plus, for unframed lines, a remainder over a divisor. The index is not checked here,
// so the caller must keep it within the table.
ZV_status ZVI_IwCesopAbsTableSet(ZV_U32, uintptr_t table, ZV_U32 framed, ZV_U32 line_type, ZV_U32 c,
                                 ZV_U32 payload, ZV_U32 slots, ZV_U32 index)
{
    enum : ZV_U32 { kT1 = 0, kE1 = 1, kDs3 = 2, kE3 = 3 };
    ZV_U32 increment = 0, remainder = 0, divisor = 0;
    if (framed) {
        if (line_type == kDs3 || line_type == kE3)
            return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
        if (line_type != kT1 && line_type != kE1)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        /* a framed line carries at least one slot; 0 would divide by zero */
        if (slots == 0)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // payload / slots is the number of frames in a packet: 192 bytes over 24 slots is 8
        // frames, so a constant of 10 gives 80. Remainder and divisor stay 0.
        increment = c * (payload / slots);
    } else {
        // The divisor is the number of bits the line carries in one 125 microsecond frame time,
        // such as 193 for T1.
        switch (line_type) {
        case kE1: divisor = 256; break;
        case kT1: divisor = 193; break;
        case kDs3: divisor = 5592; break;
        case kE3: return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
        default: return ZVI_ERROR(ZV_ERR_ZDRV);
        }
        // The payload is counted in bits. For T1 with a constant of 10 and 100 bytes, n is 8000,
        // giving an increment of 41 and a remainder of 87.
        const ZV_U32 n = c * 8u * payload;
        increment = n / divisor;
        remainder = n % divisor;
    }
    const uintptr_t e = table + uintptr_t{ZVI_CESOP_ABS_ENTRY} * index;
    zvl_be_store32(e, 0);
    zvl_be_store16(e + 4, 0);
    // The remainder is below the divisor, which is at most 5592, so the 16-bit field holds it
    // without loss.
    zvl_be_store16(e + 6, static_cast<ZV_U16>(remainder));
    zvl_be_store32(e + 8, increment);
    zvl_be_store16(e + 12, static_cast<ZV_U16>(divisor));
    zvl_be_store16(e + 14, 0);
    return ZV_OK;
}

// Fills a QAT entry through its host address. Nothing is checked, so the caller must pass a valid
// entry and a jitter size of at least 1.
ZV_status ZVI_IwCesopQatWrite(uintptr_t e, ZV_U32 first_bd, ZV_U32 underrun_last_bd, ZV_U32 jitter_size,
                              ZV_U32 jitter_option, ZV_U32 start_threshold, ZV_U32 payload_size, ZV_U32 switchover,
                              ZV_U32 lops_mode, ZV_U32 in_sync, ZV_U32 out_of_sync, ZV_U32 byte31,
                              ZV_U32 write_underrun)
{
    using W = q::Window;
    // The in-sync and out-of-sync thresholds are stored only with LOPS detection on; any mode
    // other than 1 writes zeros for them.
    const bool lops = lops_mode == 1;
    q::FirstBd::store(e, first_bd);
    // The window is stored as the size less one, so a jitter size of 64 is written as 63.
    W::store(e, W::mask_window.of(jitter_size - 1) | W::option.of(jitter_option ? 1 : 0) | W::lops.of(lops ? 1 : 0) |
                    W::in_sync.of(lops ? in_sync : 0) | W::start.of(start_threshold) |
                    W::out_of_sync.of(lops ? out_of_sync : 0));
    q::Counts::store(e, q::Counts::switchover.of(switchover));
    q::Serials::store(e, q::Serials::payload.of(payload_size));
    q::SnWord::store(e, 0x0000FFFFu);
    q::QueueWord::store(e, 0x00000100u);
    // Unless the flag is exactly 1 the underrun word is left alone, so an entry can be rewritten
    // without disturbing it.
    if (write_underrun == 1)
        q::Underrun::store(e, underrun_last_bd);
    q::Tail::store(e, q::Tail::intt.of(byte31));
    return ZV_OK;
}

// Returns the host address of the channel's QAT entry, or 0 when there is none, without raising an
// error.
uintptr_t ZVI_RegistryIwCesopQatGet(ZV_U32 chip, const ZVI_pwe3_channel_view *ch)
{
    uintptr_t host = 0;
    ZV_U32 bus = 0;
    if (!ch || (ch->port_interface != kFramer && ch->port_interface != kTdm))
        return 0;
    ZVI_iw_cesop *r = record_of(chip, ch->port_interface);
    // These are the conditions ops_qat_entry would raise an error for; testing them first lets its
    // status be ignored below.
    if (!r || !r->qat_host || ch->qat_index >= r->qat_entries)
        return 0;
    (void)ops_qat_entry(chip, ch->port_interface, ch->qat_index, &host, &bus);
    return host;
}

// The chip address that goes with ZVI_RegistryIwCesopQatGet, which is called first to validate the
// channel; 0 means no entry.
ZV_U32 ZVI_IwCesopQatBaseGet(ZV_U32 chip, const ZVI_pwe3_channel_view *ch)
{
    if (!ZVI_RegistryIwCesopQatGet(chip, ch))
        return 0;
    // The record cannot be null here, since the call above has just found it.
    const ZVI_iw_cesop *r = record_of(chip, ch->port_interface);
    return r->qat + ZVI_CESOP_QAT_ENTRY * ch->qat_index;
}

ZV_status ZVI_IwCesopFlowAggregationSetJitterMaxThreshold(uintptr_t entry, ZV_U32 threshold)
{
    // Stored as the threshold less one, with 0 kept at 0 so that it does not wrap: 16 becomes 15,
    // and both 1 and 0 become 0.
    zvl_be_store16(entry + 38, static_cast<ZV_U16>(threshold ? threshold - 1 : 0));
    return ZV_OK;
}

ZV_status ZVI_RegistryIwModesCheckCesopClockRecSocketModeEnabled(ZV_U32 chip, ZV_U32 *enabled)
{
    *enabled = 0;
    // Only the framer interface is examined. If it is not initialised, the answer is "not enabled"
    // with success.
    if (!ZVI_RegistryIwModesCheckCesop(chip, kFramer))
        return ZV_OK;
    ZVI_iw_cesop *r = nullptr;
    if (ZV_status s = ZVI_RegistryIwCesopGet(&r, chip, kFramer); ZV_ERROR_P(s))
        return s;
    const ZVI_clock_rec_registry *cr = ZVI_ClockRecRegistryOf(r);
    *enabled = cr && cr->kind == ZVI_CLOCK_REC_SOCKET ? 1u : 0u;
    return ZV_OK;
}

// Prints the QAT entry with this index for each initialised interface, reading the live values
// from the table.
void ZVI_IwCesopTxBindingDisplay(ZV_U32 chip, ZV_U32 indent, ZV_U32 index)
{
    const int n = static_cast<int>(indent % 64);
    char text[ZVI_DUMP_LINE_SIZE];
    // Field lines share the text buffer with the headings and are set in by two more spaces.
    auto line = [&](const char *name, ZV_U32 value) {
        std::snprintf(text, sizeof text, "%*s%s = 0x%x\n", n + 2, "", name, value);
        ZVI_DumpString(text);
    };
    for (ZV_U32 pi : {kFramer, kTdm}) {
        const ZVI_iw_cesop *r = record_of(chip, pi);
        if (!r)
            continue;
        std::snprintf(text, sizeof text, "%*sFOR %s PORT INTERFACE:\n", n, "", pi == kFramer ? "QBX" : "TDM");
        ZVI_DumpString(text);
        // The interface heading is already printed, so an index beyond this table shows a heading
        // without fields.
        if (!r->qat_host || index >= r->qat_entries)
            continue;
        const uintptr_t e = r->qat_host + uintptr_t{ZVI_CESOP_QAT_ENTRY} * index;
        std::snprintf(text, sizeof text, "%*sDPS Transparent PWE3 Tx Channel QAT\n", n, "");
        ZVI_DumpString(text);
        line("First BD PTR", zvl_be_load32(e));
        // The halfword at byte 4 packs three fields: 0x543F shows a window of 0x3F, LOPS detection
        // on and an in-sync threshold of 5. The window appears as stored, one less than the jitter
        // size.
        line("Mask Window Size", zvl_be_load16(e + 4) & 0x3FFu);
        line("LOPS Detection Enable", (zvl_be_load16(e + 4) >> 10) & 1u);
        line("Consec Pkts In Synch Threshold", zvl_be_load16(e + 4) >> 12);
        // The halfword at byte 6 keeps the start threshold in its low 10 bits and the out-of-sync
        // threshold in its top 4.
        line("Tx Start Threshold", zvl_be_load16(e + 6) & 0x3FFu);
        line("Consec Miss Pkts Out Synch Threshold", zvl_be_load16(e + 6) >> 12);
        line("Num of Packets Out Of Range In Window", zvl_be_load8(e + 8));
        line("Switchover Threshold", zvl_be_load8(e + 9));
        line("Last Out Of Range SN", zvl_be_load16(e + 10));
        line("Expected Serial Number", zvl_be_load16(e + 12));
        line("Packet Payload Size", zvl_be_load16(e + 14));
        line("L2 SN In Use", zvl_be_load16(e + 16));
        line("Small SN In Underrun", zvl_be_load16(e + 18));
        line("Num Of Packets In Queue", zvl_be_load16(e + 20));
        line("State Machine State", zvl_be_load8(e + 22));
        line("FBP Num", zvl_be_load8(e + 23) & 0xFu);
        line("Underrun Last BD", zvl_be_load32(e + 24));
        line("Last Good Serial Number", zvl_be_load16(e + 28));
        line("Last LRM bits", zvl_be_load8(e + 30));
    }
}

const ZVI_pwe3_channel_ops *ZVI_CesopPwe3Channel(void)
{
    // Stays null when no module supplies the operations, which callers must allow for.
    const ZVI_pwe3_channel_ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::pwe3_channel>([&](const ZVI_pwe3_channel_ops *o) {
        found = o;
        return false;
    });
    return found;
}

ZV_status ZVI_CesopChannelView(ZV_handle channel, ZVI_pwe3_channel_view *out)
{
    *out = ZVI_pwe3_channel_view{};
    // The view is blanked before any check, so a refused channel leaves no old data in it. The
    // operations must offer a view and the handle must be of the transparent PWE3 subtype.
    const ZVI_pwe3_channel_ops *o = ZVI_CesopPwe3Channel();
    if (!o || !o->view || zvi::handle_subtype(channel) != ZVI_CH_PWE3_TRANS)
        return ZV_STATUS_OF(ZV_ERR_ZDRV); /* the caller raises its own refusal */
    return o->view(channel, out);
}

} // extern "C"
