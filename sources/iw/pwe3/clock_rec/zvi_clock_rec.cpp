/*
 * Clock recovery: the registry of a CESoP port interface, its feature
 * initialisation (SBI and SOCKET kinds), the commit of its chip tables and
 * the small services CESoP and the PWE3 channels ask (see zvi_clock_rec.h).
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_clock_rec"
#include "core/zvi_status.h"

#include "iw/pwe3/clock_rec/zvi_clock_rec.h"

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_port.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_clock_rec.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "zvl_access.h"

namespace zvi_crreg {
namespace {

// Values of port_interface. ZVI_ClockRecCommit chooses its register set by them, and
// ZVI_ClockRecInit looks up the UPI port's kind for kFramer alone.
constexpr ZV_U32 kFramer = 1, kTdm = 2;
constexpr ZV_U32 kSocketFramerKind = 4; /* the UPI port's framer-interface kind of a socket framer */
// A configured clock must be a multiple of this: 19,440,000 passes, 19,445,000 leaves 5,000 and is
// refused. A clock of 0 passes too.
constexpr ZV_U32 kFreqModulo = 10000;
// The statistics table lies on a virtual bus of its own; the other blocks of ZVI_ClockRecCommit
// share kVbusTables.
constexpr ZV_U32 kVbusTables = 23, kVbusStats = 11;

/* Chip memory on a virtual bus, aligned, zeroed: host and chip address, or false. */
bool cr_chip_block(ZV_U32 chip, ZV_U32 vbus, ZV_U32 size, ZV_U32 align, uintptr_t *host, ZV_U32 *bus)
{
    // One block, two addresses: the host address serves the entry accessors, the bus address goes
    // into the chip's registers. When the allocation fails neither output is written, so a base in
    // a zeroed registry stays 0.
    const uintptr_t h = ZVI_host_malloc(chip, vbus, size, align);
    if (!h)
        return false;
    (void)ZVI_memclr(h, size);
    *host = h;
    *bus = ZVI_get_zelbus_from_host(chip, vbus, h);
    return true;
}

/* The framer-interface kind of the first UPI port (0, then 1) that exists; false when neither does. */
bool cr_first_upi_kind(ZV_U32 chip, ZV_U32 *kind)
{
    // Port 0 wins: port 1 is looked at when port 0 was not created or came back without a head.
    // The kinds of the two ports are not compared.
    for (ZV_U32 port : {0u, 1u}) {
        ZVI_port_params p{};
        ZV_U32 created = 0;
        (void)zvi::for_each_module<&ZVI_sa_ops::port>([&](auto fn) {
            created = fn(chip, port, &p);
            return created == 0;
        });
        if (created && p.head) {
            *kind = p.stream;
            return true;
        }
    }
    return false;
}

/* The registry of the record, made zeroed when it has none. */
ZVI_clock_rec_registry *cr_registry_for(ZV_U32 chip, ZVI_iw_cesop &cesop)
{
    // A registry that is already there is returned as it stands, with its old contents. An init
    // that runs again must therefore overwrite each field it relies on.
    auto *r = static_cast<ZVI_clock_rec_registry *>(cesop.clock_rec);
    if (r)
        return r;
    r = static_cast<ZVI_clock_rec_registry *>(ZVI_dirty_malloc(sizeof(ZVI_clock_rec_registry)));
    if (!r)
        return nullptr;
    // The zeroes matter: a host base of 0 is what cr_entry takes as "table not allocated", so the
    // accessors return 0 until the commit has run.
    std::memset(r, 0, sizeof *r);
    r->chip = chip;
    r->port_interface = cesop.port_interface;
    // From here the CESoP record owns the registry, also when a later step of the init fails;
    // ZVI_ClockRecRelease frees it.
    cesop.clock_rec = r;
    return r;
}

// The order is fixed by cr_copy_freqs: T1, E1, DS3, E3, then the same four for external
// differential. Entry k must stay the default of freq[k].
const ZV_clock_rec_freq *const kDefaults[8] = {
    &clock_rec_default_t1_freq,          &clock_rec_default_e1_freq,          &clock_rec_default_ds3_freq,
    &clock_rec_default_e3_freq,          &clock_rec_default_ext_diff_t1_freq, &clock_rec_default_ext_diff_e1_freq,
    &clock_rec_default_ext_diff_ds3_freq, &clock_rec_default_ext_diff_e3_freq};

void cr_copy_freqs(ZVI_clock_rec_registry &r, const ZV_feature_iw_cesop &f)
{
    // Joins the two arrays of the feature into one of eight: k = 5 takes ext_diff_freq[1], or the
    // external differential E1 default when that pointer is null. The values are copied, so the
    // caller's tables need not outlive the call.
    for (ZV_U32 k = 0; k < 8; k++) {
        const void *given = k < 4 ? f.freq[k] : f.ext_diff_freq[k - 4];
        r.freq[k] = given ? *static_cast<const ZV_clock_rec_freq *>(given) : *kDefaults[k];
    }
}

void cr_clear_interfaces(ZVI_clock_rec_registry &r, ZV_U32 count)
{
    // The second bound protects the array: a count above ZVI_CLOCK_REC_MAX_INTERFACES clears the
    // whole array and stops.
    for (ZV_U32 k = 0; k < count && k < ZVI_CLOCK_REC_MAX_INTERFACES; k++) {
        r.interfaces[k].master_defined = 0;
        r.interfaces[k].master_handle = 0;
        r.interfaces[k].slaves = 0;
    }
}

// Marks the configured devices as used by clock recovery and keeps their handles. Both callers
// have already checked that the number is 1 to 4; the bound of 4 in the loop guards the array on
// its own.
ZV_status cr_input_devices(ZVI_clock_rec_registry &r, const ZV_feature_iw_cesop &f)
{
    for (ZV_U32 k = 0; k < f.input_devices_num && k < 4; k++) {
        // A device is stored after it has been accepted. On a refusal the devices before it stay
        // marked, and input_devices_num keeps its former value.
        if (ZV_status s = ZVI_ClockRecInputDeviceUpdate(f.input_devices[k]); ZV_ERROR_P(s))
            return s;
        r.input_devices[k] = f.input_devices[k];
    }
    r.input_devices_num = f.input_devices_num;
    return ZV_OK;
}

/* The timestamp-generator record into the CESoP record. */
void cr_keep_rx_ts(ZVI_iw_cesop &c, const ZV_cesop_rx_ts_params &rx)
{
    c.rx_ts = rx;
    c.ts_gen_present = 1;
    c.ts_base = rx.ts_base;
    // Slot 0 counts the generators and slot 1 the external differential timestamps.
    // ZVI_ClockRecCommit sizes the RTPT and timestamp-buffer tables from one of them, depending on
    // the registry's kind.
    c.ts_gen_counts[0] = rx.max_ts_gen;
    c.ts_gen_counts[1] = rx.max_ext_diff_ts;
    c.ts_bus_type = rx.bus_type;
    c.ts_port_size = rx.port_size;
    // Points at the record's own copy, not at the caller's structure, so the pointer stays good
    // for as long as the record does.
    c.feature.rx_ts_params = &c.rx_ts;
}

// Initialises an SBI framer or a TDM interface. The timestamp-generator part is handled first and
// stands alone; the registry is made after the interface, clock-unit and device-count checks, and
// then filled.
ZV_status cr_sbi_init(ZV_U32 chip, ZVI_iw_cesop &c, const ZV_feature_iw_cesop &f)
{
    const ZV_U32 pi = f.port_interface;
    /* 1. */
    if (const ZV_cesop_rx_ts_params *rx = f.rx_ts_params) {
        if (rx->ts_base == 0)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_TS_BASE_CONFIG);
        // The accepted bus types are not a plain range: 2 is refused between 1 and 3.
        if (rx->bus_type != 0 && rx->bus_type != 1 && rx->bus_type != 3)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_TS_BUSTYPE_CONFIG);
        if (rx->port_size < 1 || rx->port_size > 3)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_TS_POSTSIZE_CONFIG);
        // The upper limits on the counts apply to the framer interface; for TDM this function does
        // not test them.
        if (pi == kFramer && (rx->max_ts_gen > 64 || rx->max_ext_diff_ts > ZVI_CLOCK_REC_MAX_EXT_DIFF))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_MAX_TS_GEN_CONFIG);
        // Kept before the interface counts are looked at, so a configuration with no
        // clock-recovery interface still leaves its generator record behind.
        cr_keep_rx_ts(c, *rx);
    }
    /* 2. */
    if (f.clock_rec_interfaces > ZVI_CLOCK_REC_MAX_SBI_INTERFACES ||
        f.max_clock_rec_ext_diff_interfaces > ZVI_CLOCK_REC_MAX_EXT_DIFF)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_NUM_INTERFACES);
    // No interfaces is a valid configuration, and it creates no registry. ZVI_ClockRecCommit
    // reports an undefined registry for such a record, so a caller has to tell the two cases
    // apart.
    if (f.clock_rec_interfaces == 0 && f.max_clock_rec_ext_diff_interfaces == 0)
        return ZV_OK;
    /* 3. */
    if (pi == kFramer) {
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_CLOCK_REC_FEATURE_FRAMER))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        // The framer must have transmit timestamp parameters; for TDM they are optional and step 7
        // is skipped without them.
        if (!f.tx_ts_params)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_TX_TS_PARAMS_CONFIG);
        if (f.tx_ts_params->ratio_mode > 2)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_TS_CLOCK_RATIO_CONFIG);
        if (f.logic_base == 0 || f.clock_rec_bustype > 4 || f.clock_rec_portsize < 1 || f.clock_rec_portsize > 3)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_FEATURE_CONFIG);
    } else if (pi == kTdm) {
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_CLOCK_REC_FEATURE_TDM))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        if (ZV_status s = ZVI_HwClockRecParamsCheck(&f); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTdiClockSourceCheck(f.tdi_ts_clock_source); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwClockRecDcoCheck(f.sync_delay, f.dco_clock_selection, f.sync_mode,
                                                 f.sync_active_mode, f.dco_fifo_size);
            ZV_ERROR_P(s))
            return s;
        // TDM has no external differential interfaces. The registry's count for them is therefore
        // 0, and its tables have exactly clock_rec_interfaces entries.
        if (f.max_clock_rec_ext_diff_interfaces != 0)
            return ZVI_ERROR(ZV_ERR_CONFIG_NON_VALID_FIELD_NOT_NULL);
    } else {
        // Reached when at least one interface is asked for; with both counts 0 the function has
        // returned before it looks at an unknown port interface.
        return ZVI_ERROR(ZV_ERR_IW_CESOP_PORT_INTERFACE);
    }
    /* 4. */
    if (f.input_devices_num < 1 || f.input_devices_num > 4)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_FEATURE_CONFIG);
    /* 5. */
    ZVI_clock_rec_registry *r = cr_registry_for(chip, c);
    if (!r)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_ALLOCATION);
    // The kind decides later how ids are checked, how many entries the tables get and which
    // timestamp count the commit uses.
    r->kind = ZVI_CLOCK_REC_SBI;
    r->logic_base = f.logic_base;
    r->clock_rec_bustype = f.clock_rec_bustype;
    r->clock_rec_portsize = f.clock_rec_portsize;
    r->clock_rec_interfaces = f.clock_rec_interfaces;
    r->max_clock_rec_ext_diff_interfaces = f.max_clock_rec_ext_diff_interfaces;
    r->sync_delay = f.sync_delay;
    r->dco_clock_selection = f.dco_clock_selection;
    r->sync_mode = f.sync_mode;
    r->sync_active_mode = f.sync_active_mode;
    r->dco_fifo_size = f.dco_fifo_size;
    r->tdi_ts_clock_source = f.tdi_ts_clock_source;
    cr_clear_interfaces(*r, ZV_U32{f.clock_rec_interfaces} + f.max_clock_rec_ext_diff_interfaces);
    /* 6. */
    cr_copy_freqs(*r, f);
    /* 7. */
    if (const ZV_cesop_tx_ts_params *tx = f.tx_ts_params) {
        if (tx->ts_counter_base == 0)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_TS_BASE_CONFIG);
        // All masters start unset. The flag and the value change together in
        // ZVI_ClockRecRegistryTsDiffMasterSet.
        for (ZV_U32 k = 0; k < ZVI_CLOCK_REC_TS_DIFF_MASTERS; k++) {
            r->ts_diff_master_set[k] = 0;
            r->ts_diff_master[k] = ZVI_CLOCK_REC_NO_MASTER;
        }
        // The counter base and the ratio mode are held here until ZVI_ClockRecTxTsGlobalInit
        // writes them into the chip's entry.
        r->tx_ts_counter_base = tx->ts_counter_base;
        r->ts_ratio_mode = tx->ratio_mode;
        c.tx_ts = *tx;
        c.tx_ts_present = 1;
        c.feature.tx_ts_params = &c.tx_ts;
    }
    /* 8. */
    if (ZV_status s = cr_input_devices(*r, f); ZV_ERROR_P(s))
        return s;
    /* 9. */
    if (const auto *clocks = static_cast<const ZV_clock_rec_clocks *>(f.clocks)) {
        // All three clocks are tested before one is stored, so a refused set leaves the registry's
        // clocks as they were.
        if (clocks->diff_ref_clock % kFreqModulo || clocks->ext_dco_clock % kFreqModulo ||
            clocks->reg_dco_clock % kFreqModulo)
            return ZVI_ERROR(ZV_ERR_CONFIG_FREQ_MODULO_1000);
        r->diff_ref_clock = clocks->diff_ref_clock;
        r->ext_dco_clock = clocks->ext_dco_clock;
        r->reg_dco_clock = clocks->reg_dco_clock;
    } else {
        // Without a clocks structure the three clocks read as 0, also when an earlier init had set
        // them.
        r->diff_ref_clock = r->ext_dco_clock = r->reg_dco_clock = 0;
    }
    return ZV_OK;
}

// Initialises a socket framer. It follows the order of cr_sbi_init, but the SBI settings that have
// no meaning here must be zero or null and are refused otherwise, rather than ignored.
ZV_status cr_socket_init(ZV_U32 chip, ZVI_iw_cesop &c, const ZV_feature_iw_cesop &f)
{
    /* 1. */
    if (!(f.port_interface & 1u))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_CLOCK_REC_FEATURE_FRAMER))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    /* 2. */
    if (const ZV_cesop_rx_ts_params *rx = f.rx_ts_params) {
        if (rx->max_ts_gen > ZVI_CLOCK_REC_MAX_INTERFACES)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_MAX_TS_GEN_CONFIG);
        // Of the receive timestamp parameters a socket framer may give the generator count alone.
        if (rx->ts_base != 0 || rx->max_ext_diff_ts != 0 || rx->bus_type != 0 || rx->port_size != 0)
            return ZVI_ERROR(ZV_ERR_CONFIG_NON_VALID_FIELD_NOT_NULL);
        // The helper sets ts_gen_present to 1 and copies the base, so the two resets must come
        // after it. ts_gen_counts[0] survives them and becomes the number of timestamp entries in
        // the commit.
        cr_keep_rx_ts(c, *rx);
        /* the socket framer has no timestamp generator of its own: only its count is kept */
        c.ts_gen_present = 0;
        c.ts_base = 0;
    }
    /* 3. */
    if (f.clock_rec_interfaces > ZVI_CLOCK_REC_MAX_INTERFACES)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_NUM_INTERFACES);
    // As with SBI, no interfaces means success without a registry; the generator count above has
    // been kept all the same.
    if (f.clock_rec_interfaces == 0)
        return ZV_OK;
    /* 4. */
    if (f.max_clock_rec_ext_diff_interfaces != 0 || f.tx_ts_params || f.sync_delay != 0 ||
        f.dco_clock_selection != 0 || f.sync_mode != 0 || f.sync_active_mode != 0 || f.dco_fifo_size != 0 ||
        f.tdi_ts_clock_source != 0)
        return ZVI_ERROR(ZV_ERR_CONFIG_NON_VALID_FIELD_NOT_NULL);
    if (f.input_devices_num < 1 || f.input_devices_num > 4)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_FEATURE_CONFIG);
    /* 5. */
    ZVI_clock_rec_registry *r = cr_registry_for(chip, c);
    if (!r)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_ALLOCATION);
    r->kind = ZVI_CLOCK_REC_SOCKET;
    r->logic_base = f.logic_base;
    r->clock_rec_bustype = f.clock_rec_bustype;
    r->clock_rec_portsize = f.clock_rec_portsize;
    r->clock_rec_interfaces = f.clock_rec_interfaces;
    // Set explicitly because cr_registry_for may hand back a registry that was used before.
    r->max_clock_rec_ext_diff_interfaces = 0;
    r->dco_clock_selection = 0;
    // Both physical clocks start without an owner. The marker is a value of its own, since the
    // zeroes of a new registry are not declared to mean "free".
    r->physical_clock_owner[0] = r->physical_clock_owner[1] = ZVI_CLOCK_REC_NO_OWNER;
    cr_clear_interfaces(*r, f.clock_rec_interfaces);
    cr_copy_freqs(*r, f);
    if (ZV_status s = cr_input_devices(*r, f); ZV_ERROR_P(s))
        return s;
    /* 6. */
    if (const auto *clocks = static_cast<const ZV_clock_rec_clocks *>(f.clocks)) {
        if (clocks->diff_ref_clock % kFreqModulo || clocks->reg_dco_clock % kFreqModulo)
            return ZVI_ERROR(ZV_ERR_CONFIG_FREQ_MODULO_1000);
        // The socket kind has no external DCO clock: a nonzero value is an error, and the registry
        // always gets 0.
        if (clocks->ext_dco_clock != 0)
            return ZVI_ERROR(ZV_ERR_CONFIG_NON_VALID_FIELD_NOT_NULL);
        r->diff_ref_clock = clocks->diff_ref_clock;
        r->ext_dco_clock = 0;
        r->reg_dco_clock = clocks->reg_dco_clock;
    } else {
        r->diff_ref_clock = 0;
        r->ext_dco_clock = 0;
    }
    /* 7. */
    if (f.ces_shaping)
        return ZVI_ClockRecCesShapingInit(r, static_cast<const ZV_clock_rec_ces_shaping *>(f.ces_shaping));
    return ZV_OK;
}

// Address of one table entry, or 0 when the table has no memory or the index is past its end. With
// a size of 32 and a count of 4, index 3 gives base + 96 and index 4 gives 0. The size is widened
// first, so the product is formed in the width of an address.
uintptr_t cr_entry(uintptr_t base, ZV_U32 size, ZV_U32 index, ZV_U32 count)
{
    return base && index < count ? base + uintptr_t{size} * index : 0;
}

} // namespace
} // namespace zvi_crreg

using namespace zvi_crreg;

extern "C" {

/* Reference / (2 x (N + 1)) at the rate's reference: 100 MHz for T1 and E1, 400 MHz for DS3 and E3.
   The stored T1 deviation is one above what the truncating calculation gives. */
const ZV_clock_rec_freq clock_rec_default_t1_freq = {0x1F000000u, 0x6227CAF1u, 0x00D43FCCu};
// Worked for E1: 100 MHz / (2 x 2.048 MHz) = 24.4140625, less 1 is 23.4140625. The first word
// holds 23 (0x17) in its top byte, the second the fraction: 0x6A000000 / 2^32 = 0.4140625. The
// third, over 2^32, is 0.0024417, about one ten-thousandth of 24.4140625.
const ZV_clock_rec_freq clock_rec_default_e1_freq = {0x17000000u, 0x6A000000u, 0x00A00418u};
// With the 400 MHz reference: 400 / (2 x 44.736) = 4.47067, less 1 gives 3 and the fraction
// 0.47067.
const ZV_clock_rec_freq clock_rec_default_ds3_freq = {0x03000000u, 0x787DFC56u, 0x001D4D4Bu};
// 400 / (2 x 34.368) = 5.81937, less 1 gives 4 and the fraction 0.81937.
const ZV_clock_rec_freq clock_rec_default_e3_freq = {0x04000000u, 0xD1C206ACu, 0x00262440u};
// The four external differential defaults repeat the words of the regular ones but are separate
// objects: a change to one set does not reach the other.
const ZV_clock_rec_freq clock_rec_default_ext_diff_t1_freq = {0x1F000000u, 0x6227CAF1u, 0x00D43FCCu};
const ZV_clock_rec_freq clock_rec_default_ext_diff_e1_freq = {0x17000000u, 0x6A000000u, 0x00A00418u};
const ZV_clock_rec_freq clock_rec_default_ext_diff_ds3_freq = {0x03000000u, 0x787DFC56u, 0x001D4D4Bu};
const ZV_clock_rec_freq clock_rec_default_ext_diff_e3_freq = {0x04000000u, 0xD1C206ACu, 0x00262440u};

// Service rates in Hz, in the same order as the first four entries of kDefaults: T1, E1, DS3, E3.
const ZV_U32 zvi_tdm_service_clock[4] = {1544000u, 2048000u, 44736000u, 34368000u};

ZVI_clock_rec_registry *ZVI_ClockRecRegistryOf(const ZVI_iw_cesop *cesop)
{
    return cesop ? static_cast<ZVI_clock_rec_registry *>(cesop->clock_rec) : nullptr;
}

// Null stands for several cases alike: the interface is not in a CESoP mode, it has no record, or
// its record has no registry. Callers cannot tell which.
ZVI_clock_rec_registry *ZVI_ClockRecRegistryGet(ZV_U32 chip, ZV_U32 port_interface)
{
    if (!ZVI_RegistryIwModesCheckCesop(chip, port_interface))
        return nullptr;
    ZVI_iw_cesop *c = nullptr;
    if (ZV_ERROR_P(ZVI_RegistryIwCesopGet(&c, chip, port_interface)))
        return nullptr;
    return ZVI_ClockRecRegistryOf(c);
}

ZV_U32 ZVI_ClockRecTableEntries(const ZVI_clock_rec_registry *r)
{
    if (!r)
        return 0;
    // External differential ids start at a fixed number, so the table has to span the gap below
    // them. With 1 regular and 2 external interfaces it has ZVI_CLOCK_REC_EXT_DIFF_FIRST + 2
    // entries, not 3.
    if (r->kind == ZVI_CLOCK_REC_SBI && r->max_clock_rec_ext_diff_interfaces != 0)
        return ZVI_CLOCK_REC_EXT_DIFF_FIRST + r->max_clock_rec_ext_diff_interfaces;
    return r->clock_rec_interfaces;
}

ZV_status ZVI_ClockRecValidIfIDCheck(ZV_U32 id, const ZVI_clock_rec_registry *r)
{
    if (!r)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    // Stricter than the table bound: an id at or above clock_rec_interfaces but below
    // ZVI_CLOCK_REC_EXT_DIFF_FIRST is refused, even where the table has an entry for it. With no
    // external interfaces the upper range is empty.
    if (r->kind == ZVI_CLOCK_REC_SBI && id >= ZVI_CLOCK_REC_EXT_DIFF_FIRST) {
        if (id >= ZVI_CLOCK_REC_EXT_DIFF_FIRST + r->max_clock_rec_ext_diff_interfaces)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_IF_ID_INVALID);
        return ZV_OK;
    }
    if (id >= r->clock_rec_interfaces)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_IF_ID_INVALID);
    return ZV_OK;
}

uintptr_t ZVI_ClockRecTableEntry(const ZVI_clock_rec_registry *r, ZV_U32 id)
{
    // The bound is the table's size, not the set of configured ids, so an id in the gap still
    // yields an address; ZVI_ClockRecValidIfIDCheck is the test for a configured id. The result is
    // 0 until the commit has allocated the table.
    return r ? cr_entry(r->host_clock_rec_base, ZVI_CLOCK_REC_ENTRY, id, ZVI_ClockRecTableEntries(r)) : 0;
}
uintptr_t ZVI_ClockRecExtEntry(const ZVI_clock_rec_registry *r, ZV_U32 id)
{
    return r ? cr_entry(r->host_ext_clock_rec_base, ZVI_CLOCK_REC_EXT_ENTRY, id, ZVI_ClockRecTableEntries(r)) : 0;
}
uintptr_t ZVI_ClockRecStatsEntry(const ZVI_clock_rec_registry *r, ZV_U32 id)
{
    return r ? cr_entry(r->host_stats_base, ZVI_CLOCK_REC_STATS_ENTRY, id, ZVI_ClockRecTableEntries(r)) : 0;
}
uintptr_t ZVI_ClockRecRtptEntry(const ZVI_clock_rec_registry *r, ZV_U32 index)
{
    // Indexed by timestamp entry, not by interface id: the bound is ts_entries, which
    // ZVI_ClockRecCommit sets.
    return r ? cr_entry(r->host_cr_rtpt_base, ZVI_CLOCK_REC_RTPT_ENTRY, index, r->ts_entries) : 0;
}
uintptr_t ZVI_ClockRecTsBufferEntry(const ZVI_clock_rec_registry *r, ZV_U32 index)
{
    return r ? cr_entry(r->host_cr_ts_buffer_base, ZVI_CLOCK_REC_TS_BUFFER_ENTRY, index, r->ts_entries) : 0;
}

ZV_status ZVI_ClockRecInit(ZV_U32 chip, ZVI_iw_cesop *cesop, const ZV_feature_iw_cesop *f)
{
    if (!cesop || !f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (f->port_interface == kFramer) {
        /* The framer's kind chooses the checks, also of the timestamp records of an interface that
           configures no clock-recovery interface. */
        ZV_U32 kind = 0;
        // The kind is read from an existing port, so a UPI port must be created before clock
        // recovery is initialised on a framer interface.
        if (!cr_first_upi_kind(chip, &kind))
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_ZMUX_PORT_MUST_BE_CREATED_FIRST);
        return kind == kSocketFramerKind ? cr_socket_init(chip, *cesop, *f) : cr_sbi_init(chip, *cesop, *f);
    }
    // TDM takes the SBI path without a look at the UPI ports. Other values come here too and are
    // refused there once an interface is configured.
    return cr_sbi_init(chip, *cesop, *f);
}

ZV_status ZVI_ClockRecInputDeviceUpdate(ZV_handle device)
{
    if (zvi::handle_class(device) != ZVI_HANDLE_DEVICE)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_FEATURE_CONFIG);
    ZVI_device_record *d = ZVI_DeviceRecordGet(device);
    if (!d || (d->type != 3 && d->type != 4))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The mark exists in the Ethernet record alone; an accepted device without such a record
    // succeeds unmarked.
    if (ZVI_enet_device_record *e = zvi::enet_device(d))
        e->clock_rec_used = 1;
    return ZV_OK;
}

// Allocates and clears the chip tables of an initialised interface, then writes their bus
// addresses into the chip's registers. A table's address is written after its memory has been
// zeroed, so the chip is not pointed at stale contents.
ZV_status ZVI_ClockRecCommit(ZV_U32 chip, ZV_U32 port_interface, ZVI_iw_cesop *cesop)
{
    ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryOf(cesop);
    if (!r)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // One count sizes the table, its extension and the statistics, so an id addresses the same
    // position in all three.
    const ZV_U32 n = ZVI_ClockRecTableEntries(r);
    if (!cr_chip_block(chip, kVbusTables, n * ZVI_CLOCK_REC_ENTRY, ZVI_CLOCK_REC_ENTRY, &r->host_clock_rec_base,
                       &r->clock_rec_base))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_CLOCK_REC_TABLES_ALLOCATION);
    if (!cr_chip_block(chip, kVbusTables, n * ZVI_CLOCK_REC_EXT_ENTRY, ZVI_CLOCK_REC_EXT_ENTRY,
                       &r->host_ext_clock_rec_base, &r->ext_clock_rec_base))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_CLOCK_REC_TABLES_ALLOCATION);
    if (!cr_chip_block(chip, kVbusStats, n * ZVI_CLOCK_REC_STATS_ENTRY, ZVI_CLOCK_REC_STATS_ENTRY,
                       &r->host_stats_base, &r->stats_base))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_CLOCK_REC_STATS_ALLOCATION);
    if (r->ces_shaping_enabled)
        if (ZV_status s = ZVI_ClockRecCesShapingCommit(chip, r); ZV_ERROR_P(s))
            return s;
    /* m: the socket framer's generators, the external differential timestamps otherwise */
    const ZV_U32 m = r->kind == ZVI_CLOCK_REC_SOCKET ? cesop->ts_gen_counts[0] : cesop->ts_gen_counts[1];
    // Stored for the RTPT and timestamp-buffer accessors, which use it as their bound.
    r->ts_entries = m;
    if (m > 0) {
        if (!cr_chip_block(chip, kVbusTables, m * ZVI_CLOCK_REC_RTPT_ENTRY, ZVI_CLOCK_REC_RTPT_ENTRY,
                           &r->host_cr_rtpt_base, &r->cr_rtpt_base))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_CLOCK_REC_TABLES_ALLOCATION);
        // Aligned to 4 bytes, unlike the other tables here, which are aligned to the size of their
        // entry.
        if (!cr_chip_block(chip, kVbusTables, m * ZVI_CLOCK_REC_TS_BUFFER_ENTRY, 4, &r->host_cr_ts_buffer_base,
                           &r->cr_ts_buffer_base))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_CLOCK_REC_TABLES_ALLOCATION);
    }
    if (r->kind == ZVI_CLOCK_REC_SOCKET) {
        if (!cr_chip_block(chip, kVbusTables, ZVI_CLOCK_REC_RATIO_TS_SIZE, ZVI_CLOCK_REC_RATIO_TS_SIZE,
                           &r->host_ratio_ts_base, &r->ratio_ts_base))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_CLOCK_REC_TABLES_ALLOCATION);
        if (ZV_status s = ZVI_TaResBSet(ta, ZVI_CLOCK_REC_TA_RATIO_TS, r->ratio_ts_base); ZV_ERROR_P(s))
            return s;
    }
    struct Publish {
        ZV_U32 reg;
        ZV_U32 address;
    };
    if (port_interface == kFramer) {
        const Publish regs[] = {{ZVI_CLOCK_REC_TA_FRAMER_TABLE, r->clock_rec_base},
                                {ZVI_CLOCK_REC_TA_FRAMER_EXT, r->ext_clock_rec_base},
                                {ZVI_CLOCK_REC_TA_FRAMER_STATS, r->stats_base},
                                {ZVI_CLOCK_REC_TA_FRAMER_RTPT, r->cr_rtpt_base},
                                {ZVI_CLOCK_REC_TA_FRAMER_TS_BUFFER, r->cr_ts_buffer_base}};
        // The order of the array counts: the last two addresses belong to tables that exist when m
        // is above 0, so otherwise the loop stops after the first three.
        for (ZV_U32 k = 0; k < (m > 0 ? 5u : 3u); k++)
            if (ZV_status s = ZVI_TaResBSet(ta, regs[k].reg, regs[k].address); ZV_ERROR_P(s))
                return s;
        return ZV_OK;
    }
    if (port_interface == kTdm) {
        const Publish regs[] = {{ZVI_CLOCK_REC_TA_TDM_TABLE, r->clock_rec_base},
                                {ZVI_CLOCK_REC_TA_TDM_EXT, r->ext_clock_rec_base},
                                {ZVI_CLOCK_REC_TA_TDM_STATS, r->stats_base}};
        for (const Publish &p : regs)
            if (ZV_status s = ZVI_TaResBSet(ta, p.reg, p.address); ZV_ERROR_P(s))
                return s;
        /* the global DCO clock from sync delay and clock selection: nothing to program on this chip */
        if (ZV_status s = ZVI_HwClockRecSetClock(); ZV_ERROR_P(s))
            return s;
        ZV_U32 ts_clock = 0;
        if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CLOCK_REC_CAP_TDI_TS_CLOCK, &ts_clock); ZV_ERROR_P(s))
            return s;
        // The clock source is programmed when the chip reports the capability; otherwise the value
        // kept at init has no effect here and the commit succeeds.
        if (ts_clock)
            return ZVI_HwTdiTsClockSet(chip, r->tdi_ts_clock_source);
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_ClockRecTxTsGlobalInit(const ZVI_clock_rec_registry *r, uintptr_t entry)
{
    if (!r || !entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Ratio mode goes to bits 17-16, port size to bits 3-2, bus type to bits 1-0. Ratio mode 2,
    // port size 1 and bus type 3 give 0x00020007.
    zvl_be_store32(entry, (r->ts_ratio_mode & 3u) << 16 | (ZV_U32{r->clock_rec_portsize} & 3u) << 2 |
                              (ZV_U32{r->clock_rec_bustype} & 3u));
    zvl_be_store32(entry + 4, r->tx_ts_counter_base);
    // The last two of the four words are cleared here, so the caller need not clear the 16-byte
    // entry first.
    zvl_be_store32(entry + 8, 0);
    zvl_be_store32(entry + 12, 0);
    return ZV_OK;
}

// 0 means no base: cr_sbi_init refuses a counter base of 0, so it cannot be mistaken for a
// configured one.
ZV_U32 ZVI_ClockRecTxTsBaseGet(const ZVI_clock_rec_registry *r) { return r ? r->tx_ts_counter_base : 0u; }

ZV_status ZVI_ClockRecRegistryTsDiffMasterSet(ZVI_clock_rec_registry *r, ZV_U32 index, ZV_U32 value)
{
    if (!r)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    if (index >= ZVI_CLOCK_REC_TS_DIFF_MASTERS)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_IF_ID_INVALID);
    // The value is stored unchecked and replaces an earlier master of the same index; checking
    // that it names a configured interface is left to the caller.
    r->ts_diff_master[index] = value;
    r->ts_diff_master_set[index] = 1;
    return ZV_OK;
}

void ZVI_ClockRecRelease(ZVI_iw_cesop *cesop)
{
    if (!cesop)
        return;
    // A record without a registry is fine, since freeing null does nothing. Clearing the pointer
    // makes a second release harmless and lets a later init build a new registry; pointers taken
    // from the accessors before this call are invalid afterwards.
    std::free(cesop->clock_rec);
    cesop->clock_rec = nullptr;
}

} // extern "C"
