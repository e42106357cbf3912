/*
 * ATM devices on UPI ports: create, pre-allocation, modify, rate limit,
 * enhanced-QoS enable, the UPI device commit's cell timers and VCRTs, the
 * device statistics and the port's statistics bundles (see zvi_upi_atm.h).
 */
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi_atm"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"
#include "zvl_access.h"

namespace {

using Atm = ZVI_upi_atm_device;

constexpr ZV_U32 kCellBits = 424;            /* one 53-byte cell */
// A rate of all ones is treated like 0 by ZVI_DeviceCommitUpiAtmHw: that timer takes no part in
// choosing the prescaler.
constexpr ZV_U32 kUnusedRate = 0xFFFFFFFFu;
// kDividerUnused lies one past the largest divider on purpose: the final clamp to kDividerMax
// turns it into 255. The prescaler goes up to 256 because it is stored minus one in a byte.
constexpr ZV_U32 kDividerUnused = 256, kDividerMax = 255, kPrescalerMax = 256;
// Word numbers in a TPT entry, not byte offsets: tpt_word_set multiplies by 4, so word 11 sits at
// byte 44. Word 11 takes the interval of a plain device, word 5 that of an enhanced-QoS device.
constexpr ZV_U32 kTptRateWord = 11, kTptEqosWord = 5, kTptSecondWord = 6, kTptClassWord = 7;
// When this feature is reported, ZVI_UpiAtmClearStatistics issues a host command and then writes
// zeros over the first 48 bytes of the external entry instead of all of it.
constexpr ZV_U32 kExtClearFeature = 148, kExtClearBytes = 48;
constexpr ZV_U32 kExtClearCommand = 0x20000000u;
// Largest list length that fits the 16-bit range_count. The function range_count() answers 0x10000
// for a longer list, so callers compare its result with this limit before narrowing it.
constexpr ZV_U32 kMaxRanges = 0xFFFF;
constexpr ZV_U32 kPhyParamBytes = 64, kPhyParamRateHalf = 6;
constexpr ZV_U16 kPhyParamRateBit = 0x1000;
// Bonding mode 2 on the port and shaping mode 3 on the device belong together: create_atm refuses
// one without the other.
constexpr ZV_U8 kBondingGroupMode = 2;
constexpr ZV_U8 kShapingBonding = 3;

// Filled by ZVI_DeviceCommitUpiAtmHw and read back through ZVI_UpiAtmCellTimers. Being static it
// starts as zeros, so a port read before its commit yields all-zero timers.
ZVI_upi_cell_timers g_cell_timers[ZVI_CHIPS_MAX][ZVI_UPI_PORTS];

// Checks the port number before the record is looked up. The result can be null, and each caller
// turns that into an error.
ZVI_upi_port_record *upi_port(ZV_U32 chip, ZV_U32 port)
{
    return port < ZVI_UPI_PORTS ? zvi::port_record<ZVI_upi_port_record>(chip, port) : nullptr;
}

bool zmux_device(const Atm &d) { return (d.atm.head.device.multi_phy & ZVI_MULTI_PHY_ZMUX) != 0; }

/* The PHY a device's counters and TPT entry are kept for: its ZMUX number on
   a ZMUX interface, else its PHY. */
ZV_U32 phy_index(const Atm &d) { return zmux_device(d) ? ZV_U32{d.atm.head.device.zmux_phy} : d.atm.head.device.phy; }

// Worked out afresh from the record at each use, so port_index, phy, multi_phy and zmux_phy must
// hold their final values before a TPT word is read or written.
ZV_U32 tpt_index(ZV_U32 chip, const Atm &d)
{
    const ZVI_device_record &h = d.atm.head.device;
    return ZVI_TptIndexAtm(chip, ZVI_TptGet(chip), d.atm.port_index, h.phy, h.multi_phy, h.zmux_phy);
}

/* Word w of the device's TPT entry; false before the TPT exists. */
bool tpt_word_set(ZV_U32 chip, const Atm &d, ZV_U32 w, ZV_U32 value)
{
    const uintptr_t e = ZVI_TptEntryHost(chip, tpt_index(chip, d));
    if (!e)
        return false;
    // The entry is big-endian in chip memory, hence the byte-order store instead of a plain write.
    zvl_be_store32(e + 4u * w, value);
    return true;
}

// Gives 0 when the entry does not exist, which a caller cannot tell from a word that really holds
// 0.
ZV_U32 tpt_word(ZV_U32 chip, const Atm &d, ZV_U32 w)
{
    const uintptr_t e = ZVI_TptEntryHost(chip, tpt_index(chip, d));
    return e ? zvl_be_load32(e + 4u * w) : 0u;
}

/* Entries of a VP/VC list: the first always counts; from the second on an
   entry {0xFFFF, 0, ..} ends it. */
ZV_U32 range_count(const ZV_vp_vc_block *list)
{
    // A null list is valid and means no ranges, whereas a list that is not null counts at least
    // one entry.
    if (!list)
        return 0;
    ZV_U32 n = 1;
    // With two entries followed by the end mark, n stops at 2. Without an end mark the scan gives
    // up at n = 0x10000, which is above kMaxRanges and so is reported as too long.
    while (n <= kMaxRanges && !(list[n].vpi_first == 0xFFFF && list[n].vpi_last == 0))
        n++;
    return n;
}

/* A copy of the list with the chip's ATM host memory; the old copy, which
   nothing else names, is given back once the new one is in place. */
ZV_status copy_ranges(const zvi::Site &site, ZV_U32 chip, const ZV_vp_vc_block *list, Atm &d)
{
    // Both failures below return before the device is touched, so its old list stays in force.
    const ZV_U32 n = range_count(list);
    if (n > kMaxRanges)
        return zvi::raise(site, ZV_ERR_CONFIG); /* the count is 16 bits */
    ZV_vp_vc_block *copy = nullptr;
    // For a null list nothing is allocated: the device ends with a null pointer and a count of 0.
    if (n > 0) {
        copy = static_cast<ZV_vp_vc_block *>(ZVI_AtmHostAlloc(chip, n, sizeof(ZV_vp_vc_block)));
        if (!copy)
            return zvi::raise(site, ZV_ERR_RESOURCE_ALLOCATION);
        std::memcpy(copy, list, n * sizeof(ZV_vp_vc_block));
    }
    // The device owns its copy, so the const on the field is cast away to free it. The caller's
    // list is never kept and may go away after the call.
    ZVI_AtmHostFree(chip, const_cast<ZV_vp_vc_block *>(d.atm.ranges));
    d.atm.ranges = copy;
    d.atm.range_count = static_cast<ZV_U16>(n);
    // Set for an empty list too, so it records that a list was given and not that it has entries.
    d.ranges_present = 1;
    return ZV_OK;
}

// Either word makes the device a receiving one. As copy_common clears rx_word, rx_param alone
// decides right after a create or pre-allocation.
bool receives(const Atm &d) { return (d.rx_word | d.rx_param) != 0; }

/* What the ATM commit lays out for the port: its lookup tables and statistics. */
void note_port(ZVI_atm_record &atm, const ZVI_upi_port_record &r, ZV_U32 port, ZV_U32 phy)
{
    // Runs for each PHY created or pre-allocated on the port. The fields copied from the port
    // record are simply written again, while highest_phy accumulates.
    ZVI_atm_upi_port &p = atm.upi[port];
    p.atm = 1;
    p.zmux = r.zmux_kind != 0;
    p.single_phy = 0;
    // The maximum makes the result independent of the order in which PHYs are created: 5 and then
    // 2 leaves 5.
    p.highest_phy = static_cast<ZV_U16>(std::max<ZV_U32>(p.highest_phy, phy));
    /* the port's VP byte holds the direct modes 2 and 9 themselves */
    const bool direct = r.lookup_vp == ZVI_ATM_LOOKUP_DIRECT || r.lookup_vp == ZVI_ATM_LOOKUP_DIRECT_VALUE;
    // A direct mode wins over the hash flag, and table lookup is what remains when neither is set.
    p.lookup_mode = direct ? r.lookup_vp : r.lookup_hash ? ZVI_ATM_LOOKUP_HASH : ZVI_ATM_LOOKUP_TABLE;
    p.vp_lookup = r.lookup_vp == 1;
    // The port's base divided by four gives its group, so a base of 8 would give group 2.
    p.ta_group = static_cast<ZV_U8>(upi_bases[port] / 4);
}

// A bonding-group port puts its packet group number into the device handle, and other ports put in
// their own number.
ZV_U32 handle_subtype(const ZVI_upi_port_record &r, ZV_U32 port)
{
    return r.bonding_mode == kBondingGroupMode ? ZV_U32{ZVI_pg_pkt[port]} : port;
}

/* The configuration fields every record of a PHY keeps (create and pre-allocation). */
void copy_common(Atm &d, const ZV_device_upi_atm &c, const ZVI_upi_port_record &r)
{
    // The port's VP byte is kept whole here, direct modes included. The device's lookup_mode below
    // knows just hash and table, so code that wants table lookup proper must test vp_lookup for 0
    // as well.
    d.atm.vp_lookup = r.lookup_vp;
    d.tx_param = c.tx_param;
    d.tx_bit_rate = c.tx_bit_rate;
    d.rx_word = 0;
    d.rx_param = c.rx_param;
    d.atm.lookup_mode = r.lookup_hash ? ZVI_ATM_LOOKUP_HASH : ZVI_ATM_LOOKUP_TABLE;
}

/* The create of both forms: on a PHY that may also carry a POS device (on_pos) every
   type takes the hierarchical-mode check, its shaping parameter and its ranges, and the
   PHY enters the port's sides without shaping mode right after its validation. */
ZV_handle create_atm(const ZVI_device_create_args *a, bool on_pos)
{
    // Steps run from checks that change nothing, through validation and registration, to the
    // identity fields and the statistics. A negative outcome is returned in place of the handle.
    const zvi::Site site = ZVI_SITE;
    const auto *c = static_cast<const ZV_device_upi_atm *>(a->config);
    ZVI_upi_port_record *r = upi_port(a->chip, a->port_id);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(a->chip);
    if (!r || !a->record || !atm)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Hierarchical shaping is refused on a port whose tq_fast byte carries the fast flag.
    if (c->shaping_mode == ZVI_ATM_SHAPING_ASU_HIER && r->tq_fast == ZVI_UPI_FAST_FLAG)
        return zvi::raise(site, ZV_ERR_HIER_SHAPING_REQUIRES_TQ_SLOW_MODE);
    // A port in bonding mode 2 takes shaping mode 3 and nothing else, while other ports take
    // anything but 3. The error code tells which side of the rule was broken.
    if (r->bonding_mode == kBondingGroupMode ? c->shaping_mode != kShapingBonding : c->shaping_mode == kShapingBonding)
        return zvi::raise(site, r->bonding_mode == kBondingGroupMode ? ZV_ERR_NOT_IMPLEMENTED : ZV_ERR_CONFIG);
    // Counted here, before the record is written, so that an overlong list leaves the record
    // untouched. It applies even to devices that will not copy the list.
    const ZV_U32 n = range_count(c->vp_vc_blocks);
    if (n > kMaxRanges)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Atm &d = *zvi::device_record<Atm>(a->record);
    ZVI_device_record &h = d.atm.head.device;
    const ZV_U32 type = a->type;
    const bool zmux = r->head.zmux_mode != 0;
    // The port must be in the header before the validation, which is handed the header.
    h.port = a->port;
    if (ZV_status s = ZVI_HwUpiAtmDeviceValidation(a->phy, &h, r); ZV_ERROR_P(s))
        return s;
    // Enters the PHY with its rates and slave addresses. The flag is 0 for the POS form and the
    // shaping mode otherwise, and the two calls below are exclusive, so it runs once per create.
    const auto reg_config = [&](ZV_U32 flag) {
        return zvi::module_call<&ZVI_service_ops::upi_reg_config>(
            ZV_status{ZV_OK}, a->chip, a->port_id, a->phy, flag, c->tx_bit_rate, c->rx_param,
            ZV_U32{c->tx_slave_address}, ZV_U32{c->rx_slave_address});
    };
    if (on_pos)
        if (ZV_status s = reg_config(0); ZV_ERROR_P(s))
            return s;
    // A device without a TPT entry takes neither the fast flag nor, below, the cell flag from its
    // port.
    d.port_byte = type == ZVI_DEV_ATM_NO_TPT ? 0 : r->tq_fast;
    d.lookup_uni = r->lookup_uni;
    d.lookup_hash = r->lookup_hash;
    d.lookup_ext_header = r->lookup_ext_header;
    d.port_byte5 = type == ZVI_DEV_ATM_NO_TPT ? 0 : r->cell_flag;
    copy_common(d, *c, *r);
    d.atm.shaping_mode = c->shaping_mode;
    // Zero means that the rate-limit feature is off. ZVI_DeviceModifyUpiAtm refuses a rate change
    // until ZVI_FeatureInitUpiAtmRateLimit has stored a rate here.
    d.rate_limit = 0;
    if (type == ZVI_DEV_ATM || on_pos) {
        if (ZV_status s = ZVI_AtmHierModeCheck(a->chip, atm, c->shaping_mode); ZV_ERROR_P(s))
            return s;
        d.shaping_param = c->shaping_param;
        // Set before the header goes to ZVI_AsuHierShapingRegister below.
        d.atm.head.hier.key_capacity = ZVI_ASU_KEY_CAPACITY;
        if (type == ZVI_DEV_ATM && c->shaping_mode == ZVI_ATM_SHAPING_ASU_HIER)
            if (ZV_status s = ZVI_AsuHierShapingRegister(a->chip, &d.atm.head, c->hier_shaping_table); ZV_ERROR_P(s))
                return s;
    }
    // Comes after the shaping checks, so a device refused by them has not been entered in the
    // port's sides.
    if (!on_pos)
        if (ZV_status s = reg_config(c->shaping_mode); ZV_ERROR_P(s))
            return s;
    // Ranges matter just to a receiving device on a port with VP lookup 0; elsewhere the list in
    // the configuration is counted but not copied.
    if ((type != ZVI_DEV_ATM_NO_TPT || on_pos) && receives(d) && d.atm.vp_lookup == 0)
        if (ZV_status s = copy_ranges(site, a->chip, c->vp_vc_blocks, d); ZV_ERROR_P(s))
            return s;
    // Must follow copy_ranges, which sets range_count.
    d.atm.vcrt_pending = d.atm.range_count > 0 && d.atm.lookup_mode == ZVI_ATM_LOOKUP_TABLE;
    h.type = static_cast<ZV_U16>(type);
    h.phy = a->phy;
    // The family pointer is what ZVI_UpiAtmDevice tests, so from here on the record is recognised
    // as an ATM device by the services and the handle calls.
    h.family = &ZVI_UpiAtmDeviceFamily;
    d.atm.port_index = a->port_id;
    d.atm.port_id = a->port_id;
    // On a ZMUX port the device is indexed by its ZMUX number, otherwise by its PHY.
    d.atm.index = zmux ? a->zmux_number : a->phy;
    d.atm.port_kind = ZVI_ATM_PORT_KIND_UPI;
    d.atm.lookup_group = static_cast<ZV_U8>(a->port_id);
    d.zmux_value = c->zmux_value;
    note_port(*atm, *r, a->port_id, a->phy);
    /* Either transmit word makes the PHY a transmitting one: the port's
       device commit and transmit enable run up to the highest of them. */
    if ((c->tx_param != 0 || c->tx_bit_rate != 0) && !r->tx.slave && r->tx.highest_phy < a->phy)
        r->tx.highest_phy = static_cast<ZV_U16>(a->phy);
    // Needs h.phy set above, since phy_index reads it. Before the system commit it returns at
    // once, because no statistics have been laid out yet.
    if (ZV_status s = ZVI_UpiAtmClearStatistics(a->chip, a->port_id, phy_index(d)); ZV_ERROR_P(s))
        return s;
    return zvi::handle_make(ZVI_HANDLE_DEVICE, handle_subtype(*r, a->port_id), a->chip, a->index);
}

} // namespace

extern "C" ZV_handle ZVI_DeviceCreateUpiAtm(const ZVI_device_create_args *a) { return create_atm(a, false); }

extern "C" ZV_handle ZVI_DeviceCreateUpiAtmOnPos(const ZVI_device_create_args *a) { return create_atm(a, true); }


// Pre-allocates one more configuration for a PHY: a new record is filled and chained behind the
// slot's own record, so that the commit can size its tables for the largest of them.
extern "C" ZV_handle ZVI_DeviceAllocUpiAtm(const ZVI_device_create_args *a)
{
    const zvi::Site site = ZVI_SITE;
    const auto *c = static_cast<const ZV_device_upi_atm *>(a->config);
    ZVI_upi_port_record *r = upi_port(a->chip, a->port_id);
    if (!r || !a->record)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (range_count(c->vp_vc_blocks) > kMaxRanges)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The slot's record serves as head of the chain. The configuration goes into the new element
    // and not into the head.
    Atm &head = *zvi::device_record<Atm>(a->record);
    auto *d = static_cast<Atm *>(ZVI_AtmHostAlloc(a->chip, 1, sizeof(Atm)));
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    copy_common(*d, *c, *r);
    d->atm.head.device.phy = a->phy;
    d->atm.head.device.type = ZVI_DEV_ATM;
    if (receives(*d) && d->atm.vp_lookup == 0)
        if (ZV_status s = copy_ranges(site, a->chip, c->vp_vc_blocks, *d); ZV_ERROR_P(s))
            return s;
    // Appended at the tail, so earlier pre-allocations keep their order. ZVI_DeviceCommitUpiAtmDps
    // walks this chain from the head.
    ZVI_atm_device *last = &head.atm;
    while (last->next)
        last = last->next;
    last->next = &d->atm;
    // The head needs its family for ZVI_UpiAtmDevice to accept it, even when no device has been
    // created in the slot.
    head.atm.head.device.family = &ZVI_UpiAtmDeviceFamily;
    head.atm.head.device.phy = a->phy;
    head.atm.port_index = a->port_id;
    // Unlike in create, a chip without an ATM record is accepted here and the port is just not
    // noted.
    if (ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(a->chip))
        note_port(*atm, *r, a->port_id, a->phy);
    // The handle has its own type and carries the plain port number, also on a bonding-group port.
    return zvi::handle_make(ZVI_HANDLE_DEVICE_ALLOC, a->port_id, a->chip, a->index);
}

namespace {

// Null for a missing reference and for a record of a foreign family, so callers need a single
// test.
Atm *record_of(const ZVI_device_ref *d) { return d ? ZVI_UpiAtmDevice(d->record) : nullptr; }

/* After the commit a table-lookup device's VC resolution block is laid out
   for the list it had then; the receive enable lays the new list out in that
   block, so a list that needs more than the block is refused (nothing
   changed) rather than written past it into the next PHY's table. */
ZV_status vcrt_fits(const zvi::Site &site, ZV_U32 chip, const Atm &d, const ZV_vp_vc_block *list)
{
    // Before the system commit the block has not been sized, and other lookup modes have none, so
    // any list passes here.
    if (!ZVI_RegistryGlobalLockAfterSysCommit() || d.atm.vp_lookup != 0 || d.atm.lookup_mode != ZVI_ATM_LOOKUP_TABLE)
        return ZV_OK;
    const ZV_U32 n = range_count(list);
    if (n > kMaxRanges)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The size is computed on a copy that borrows the caller's list, so the device is unchanged
    // whether the list fits or not.
    ZVI_atm_device probe = d.atm;
    probe.ranges = list;
    probe.range_count = static_cast<ZV_U16>(n);
    ZV_U32 need = 0;
    if (ZV_status s = ZVI_VcrtBlockSizeCalc(chip, &probe, &need); ZV_ERROR_P(s))
        return s;
    // The limit is the size ZVI_DeviceCommitUpiAtmDps reserved, which covers the largest
    // pre-allocated list. With 512 reserved, a need of 512 passes and 640 is refused.
    if (need > d.vcrt_size)
        return zvi::raise(site, ZV_ERR_CONFIG);
    return ZV_OK;
}

} // namespace

extern "C" ZV_status ZVI_DeviceModifyUpiAtm(const ZVI_device_ref *ref, ZV_U32 mask, void *config)
{
    // The commands in the mask are carried out in a fixed order: shaping table, ranges, rate. A
    // failure returns at once and leaves the commands before it in effect.
    const zvi::Site site = ZVI_SITE;
    Atm *d = record_of(ref);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    /* A ZMUX device's command 0x1 was its interface's, before this modify. */
    const ZV_U32 refused = zmux_device(*d) ? ZV_UPI_ATM_MOD_REFUSED & ~ZV_UPI_ATM_MOD_TX : ZV_UPI_ATM_MOD_REFUSED;
    // One refused bit rejects the whole mask before anything is changed.
    if (mask & refused)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    const auto *c = static_cast<const ZV_device_upi_atm *>(config);
    const ZV_U32 type = d->atm.head.device.type;
    // For the two excluded types the shaping table and range commands are passed over without an
    // error.
    const bool shaped = type != ZVI_DEV_ATM_NO_TPT && type != ZVI_DEV_ATM_UPI;
    // A null configuration is accepted as long as none of the three commands that read it is asked
    // for.
    if ((mask & (ZV_UPI_ATM_MOD_HIER_TABLE | ZV_UPI_ATM_MOD_VP_VC | ZV_UPI_ATM_MOD_RATE)) && !c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if ((mask & ZV_UPI_ATM_MOD_HIER_TABLE) && shaped) {
        if (d->atm.shaping_mode != ZVI_ATM_SHAPING_ASU_HIER)
            return zvi::raise(site, ZV_ERR_HIERARCHICAL_SHAPING_DISABLED);
        if (ZV_status s = ZVI_AsuHierShapingTableModify(ref->chip, &d->atm.head, c->hier_shaping_table);
            ZV_ERROR_P(s))
            return s;
    }
    /* the new copy is made before the old list is dropped: a failure keeps it */
    if ((mask & ZV_UPI_ATM_MOD_VP_VC) && shaped) {
        // Must precede copy_ranges, which replaces the list for good.
        if (ZV_status s = vcrt_fits(site, ref->chip, *d, c->vp_vc_blocks); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = copy_ranges(site, ref->chip, c->vp_vc_blocks, *d); ZV_ERROR_P(s))
            return s;
    }
    if ((mask & ZV_UPI_ATM_MOD_RATE) && type != ZVI_DEV_ATM_NO_TPT) {
        // The rate can be changed only while the rate-limit feature is active, that is, after it
        // stored a rate other than 0.
        if (d->rate_limit == 0)
            return zvi::raise(site, ZV_ERR_FEATURE_UNINITIALIZED);
        // The interval is obtained before anything is stored, so a rate the PSU refuses leaves the
        // old one in place. If the TPT does not exist yet, the record alone takes the new rate.
        ZV_U32 interval = 0;
        if (ZV_status s = ZVI_PsuHierShapingConfig(ref->chip, c->tx_bit_rate, &interval); ZV_ERROR_P(s))
            return s;
        (void)tpt_word_set(ref->chip, *d, d->atm.multi_priority_ftd == 1 ? kTptEqosWord : kTptRateWord, interval);
        d->tx_param = 0;
        // Both fields move together: rate_limit is the value ZVI_DeviceEnableUpiAtm programs, and
        // tx_bit_rate is the one reported through device_cfu_service.
        d->tx_bit_rate = d->rate_limit = c->tx_bit_rate;
    }
    return ZV_OK;
}

extern "C" ZV_status ZVI_UpiAtmDeviceEnable(const ZVI_device_ref *d, ZV_U32 direction)
{
    // A ZMUX device has no SA state changed here and goes straight to the port's switch.
    if (ZVI_device_record *r = d->record; r && !(r->multi_phy & ZVI_MULTI_PHY_ZMUX)) {
        if (ZV_status s = ZVI_SaDeviceStateSet(d->chip, r, ZVI_SA_STATE_TX, 1); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_SaDeviceStateSet(d->chip, r, ZVI_SA_STATE_RX, 1); ZV_ERROR_P(s))
            return s;
    }
    return zvi::module_call<&ZVI_service_ops::upi_device_switch>(ZV_status{ZV_OK}, d->chip, d->entry, direction, 1u);
}

extern "C" ZV_status ZVI_UpiAtmDeviceDisable(const ZVI_device_ref *d, ZV_U32 direction)
{
    // The SA state is cleared before the port is switched, and a failure there leaves the port's
    // switch untouched.
    if (d->record && !(d->record->multi_phy & ZVI_MULTI_PHY_ZMUX))
        if (ZV_status s = ZVI_SaDeviceStateSet(d->chip, d->record, direction, 0); ZV_ERROR_P(s))
            return s;
    return zvi::module_call<&ZVI_service_ops::upi_device_switch>(ZV_status{ZV_OK}, d->chip, d->entry, direction, 0u);
}

namespace {

// A rate of 0 yields interval 0 without asking the PSU, so callers can pass an unset rate
// directly.
ZV_status interval_of(ZV_U32 chip, ZV_U32 rate, ZV_U32 &interval)
{
    interval = 0;
    return rate ? ZVI_PsuHierShapingConfig(chip, rate, &interval) : ZV_status{ZV_OK};
}

} // namespace

extern "C" ZV_status ZVI_FeatureInitUpiAtmRateLimit(const ZVI_device_ref *ref, void *config)
{
    const zvi::Site site = ZVI_SITE;
    Atm *d = record_of(ref);
    const auto *c = static_cast<const ZV_feature_sw_phy_rate_limit *>(config);
    if (!d || !c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_upi_port_record *r = upi_port(ref->chip, d->atm.port_index);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The port must have been given a maximum transmit rate first.
    if (r->max_tx_bit_rate == 0)
        return zvi::raise(site, ZV_ERR_UPI_SLOW_PHY_FEATURE_NOT_INITIALIZED);
    const bool eqos = d->atm.multi_priority_ftd == 1;
    const ZV_U32 channels = d->atm.head.device.channels;
    // A plain device must be limited before its channels are created. An enhanced-QoS device may
    // have channels, except when its class changes, which is checked further down.
    if (!eqos && channels != 0)
        return zvi::raise(site, ZV_ERR_DEVICE_CHANNELS_EXIST);
    // The limit is the device's own transmit bit rate. Any enable value other than 1 gives 0,
    // which stands for off in the rest of the function.
    const ZV_U32 rate = c->enable == 1 ? d->tx_bit_rate : 0u;
    // Before the system commit nothing is written to the chip by this step or the packet group
    // step below; the record keeps the rate.
    const bool committed = ZVI_RegistryGlobalLockAfterSysCommit();
    // Switching off writes no interval here: a plain device just loses its mark below, and an
    // enabled enhanced-QoS device has its word zeroed later.
    if (committed && rate != 0) {
        ZV_U32 interval = 0;
        if (ZV_status s = interval_of(ref->chip, rate, interval); ZV_ERROR_P(s))
            return s;
        (void)tpt_word_set(ref->chip, *d, eqos ? kTptEqosWord : kTptRateWord, interval);
    }
    /* the rate-limit mark of the PHY's entry in the ATM half of the UPI
       port's packet group (port + 5), the group the port's per-PHY
       parameters live in */
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(ref->chip);
    const ZVI_port_group *g = groups && d->atm.port_index < ZVI_UPI_PORTS ? &groups[ZVI_pg_pkt[d->atm.port_index]] : nullptr;
    // Enhanced-QoS devices carry no such mark. The entry count guards against a PHY the group has
    // no entry for.
    if (committed && !eqos && g && g->gtcpt_atm && phy_index(*d) < g->gtcpt_atm_entries) {
        const uintptr_t e = g->gtcpt_atm + uintptr_t{kPhyParamBytes} * phy_index(*d);
        const ZV_U16 v = zvl_be_load16(e + kPhyParamRateHalf);
        // Changes one bit and keeps the other fifteen: 0x0003 becomes 0x1003 with a limit and
        // returns to 0x0003 without one. For PHY 2 the half-word is at byte 2 * 64 + 6 = 134.
        zvl_be_store16(e + kPhyParamRateHalf, rate ? (v | kPhyParamRateBit) : (v & ~kPhyParamRateBit));
    }
    if (eqos) {
        ZV_U32 second = 0;
        // The second rate counts only together with a class value; if either is 0 the second
        // interval stays 0.
        if (c->class_value != 0 && c->second_rate != 0)
            if (ZV_status s = interval_of(ref->chip, c->second_rate, second); ZV_ERROR_P(s))
                return s;
        // Until ZVI_DeviceEnableUpiAtm has set up the entry, class and second rate are just kept
        // in the record, from which that function programs them.
        if (d->eqos_enabled) {
            // The class occupies the top byte of the word, so class 5 is compared and stored as
            // 0x05000000.
            const ZV_U32 word7 = ZV_U32{c->class_value} << 24;
            // Existing channels block a change of class but not of the second rate, so a repeated
            // call with the same class goes through.
            if (tpt_word(ref->chip, *d, kTptClassWord) != word7) {
                if (channels != 0)
                    return zvi::raise(site, ZV_ERR_DEVICE_CHANNELS_EXIST);
                (void)tpt_word_set(ref->chip, *d, kTptClassWord, word7);
            }
            (void)tpt_word_set(ref->chip, *d, kTptSecondWord, second);
            if (rate == 0)
                (void)tpt_word_set(ref->chip, *d, kTptEqosWord, 0);
        }
        d->class_value = c->class_value;
        d->second_rate = c->second_rate;
    }
    // Stored as 0 when the feature is switched off, which makes ZVI_DeviceModifyUpiAtm refuse rate
    // changes again.
    d->rate_limit = rate;
    // Switching off leaves tx_bit_rate alone, so that a later enable finds the rate to apply.
    if (rate != 0) {
        d->tx_bit_rate = rate;
        d->tx_param = 0;
    }
    return ZV_OK;
}

namespace {

// Bridges the caller's pairs of words and the SA's structure by copying both ways. The caller's
// values are copied in first, so the SA call starts from them.
ZV_status serial_counters(ZV_U32 (*serial)[2], ZV_U32 chip, ZV_U32 index, bool reset)
{
    ZVI_cfu_port_statistics sa;
    // Both copies use the size of the structure, so it must match the array exactly: two 32-bit
    // words for each counter.
    static_assert(sizeof sa == ZV_STATS_SERIAL_COUNTERS * 8);
    std::memcpy(&sa, serial, sizeof sa);
    const ZV_status s = reset ? ZVI_SaDeviceStatisticsReset(chip, index, &sa) : ZVI_SaDeviceStatistics(chip, index, &sa);
    // Copied back whatever the status is; the status is returned afterwards.
    std::memcpy(serial, &sa, sizeof sa);
    return s;
}

} // namespace

// Collects from up to three places: the PHY's internal entry, its external entry and the SA's
// serial counters. The output area is not cleared first, so the counters are folded into what the
// caller left there.
extern "C" ZV_status ZVI_UpiAtmStatistics(const ZVI_device_ref *ref, void *out)
{
    const zvi::Site site = ZVI_SITE;
    if (!out)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    const Atm *d = record_of(ref);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(ref->chip);
    if (!d || !atm)
        return zvi::raise(site, ZV_ERR_ZDRV);
    auto &st = *static_cast<ZV_stats_upi_atm *>(out);
    const ZVI_atm_group &g = atm->group[d->atm.port_index];
    const ZV_U32 phy = phy_index(*d);
    // A table that is not laid out, or a PHY beyond it, is no error: the fields concerned stay as
    // the caller had them.
    if (g.phy_stats.host && phy < atm->phy_count[d->atm.port_index]) {
        const uintptr_t e = g.phy_stats.host + uintptr_t{phy} * ZVI_UPI_ATM_STATS_BYTES;
        zvi::counter_fold16(st.rx_err_slc, zvl_be_load16(e));
        zvi::counter_fold16(st.rx_err_parity, zvl_be_load16(e + 2));
        zvi::counter_fold32(st.rx_err_addr_mismatch, zvl_be_load32(e + 12));
        // The Qbx counters share the PHY's internal entry and are taken just for ZMUX devices and
        // devices without a TPT entry.
        if (zmux_device(*d) || d->atm.head.device.type == ZVI_DEV_ATM_NO_TPT)
            ZVI_QbxPhyStatsGet(st.qbx_phy_counter_1, e);
    }
    if (g.ext_stats == 1 && g.phy_ext_stats.host && phy < g.phy_ext_entries)
        ZVI_ExtPhyStatsGet(st.rx_cells, g.phy_ext_stats.host + uintptr_t{phy} * ZVI_UPI_ATM_EXT_BYTES, ref->chip);
    // A ZMUX device ends here, without serial counters.
    if (zmux_device(*d))
        return ZV_OK;
    // The serial counters are looked up by the device's handle index and not by its PHY.
    return serial_counters(st.serial_stats, ref->chip, zvi::handle_index(ref->handle), false);
}


// Reads the same tables by port and PHY number, for a caller without a device handle. It leaves
// out the Qbx and serial counters, and like ZVI_UpiAtmStatistics it does not clear the area.
extern "C" ZV_status ZVI_UpiAtmPhyStatistics(ZV_U32 chip, ZV_U32 port, ZV_U32 phy, ZV_stats_upi_atm *st)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!st || !atm || port >= ZVI_ATM_UPI_PORTS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_atm_group &g = atm->group[port];
    if (g.phy_stats.host && phy < atm->phy_count[port]) {
        const uintptr_t e = g.phy_stats.host + uintptr_t{phy} * ZVI_UPI_ATM_STATS_BYTES;
        zvi::counter_fold16(st->rx_err_slc, zvl_be_load16(e));
        zvi::counter_fold16(st->rx_err_parity, zvl_be_load16(e + 2));
        zvi::counter_fold32(st->rx_err_addr_mismatch, zvl_be_load32(e + 12));
    }
    if (g.ext_stats == 1 && g.phy_ext_stats.host && phy < g.phy_ext_entries)
        ZVI_ExtPhyStatsGet(st->rx_cells, g.phy_ext_stats.host + uintptr_t{phy} * ZVI_UPI_ATM_EXT_BYTES, chip);
    return ZV_OK;
}

extern "C" ZV_status ZVI_UpiAtmStatisticsReset(const ZVI_device_ref *ref, void *out)
{
    const zvi::Site site = ZVI_SITE;
    const Atm *d = record_of(ref);
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Gives the serial reset an area to write into when the caller passes none.
    ZV_stats_upi_atm cleared{};
    auto *st = out ? static_cast<ZV_stats_upi_atm *>(out) : &cleared;
    std::memset(st, 0, sizeof *st);
    // Zeroes the tables without handing back their last values, so after a reset the fields other
    // than the serial ones read 0 in the output.
    if (ZV_status s = ZVI_UpiAtmClearStatistics(ref->chip, d->atm.port_index, phy_index(*d)); ZV_ERROR_P(s))
        return s;
    if (zmux_device(*d))
        return ZV_OK;
    return serial_counters(st->serial_stats, ref->chip, zvi::handle_index(ref->handle), true);
}

namespace {

/* ---- the UPI port's steps, as services of this row ---- */

ZVI_upi_device_part *part_service(ZVI_device_record *device)
{
    Atm *d = ZVI_UpiAtmDevice(device);
    return d ? &d->part : nullptr;
}

// The rates point to four values, one for each cell timer. The clock comes from the port record.
ZV_status hw_commit_service(ZV_U32 chip, ZV_U32 port, const ZV_U32 *rates)
{
    const ZVI_upi_port_record *r = upi_port(chip, port);
    return r ? ZVI_DeviceCommitUpiAtmHw(chip, rates, port, r->clock) : ZVI_ERROR(ZV_ERR_PORT);
}

ZV_status rx_check_service(ZV_U32 chip, ZV_U32 port, ZVI_device_record *device)
{
    Atm *d = ZVI_UpiAtmDevice(device);
    // A slot that holds no ATM device passes the check, so the port can call this for whatever it
    // finds there.
    return d ? ZVI_VcrtCheck(chip, &d->atm, port) : ZV_status{ZV_OK};
}

ZV_status tx_enable_service(ZV_U32 chip, ZV_U32 port, ZVI_device_record *device)
{
    Atm *d = ZVI_UpiAtmDevice(device);
    if (!d)
        return ZV_OK;
    // An enhanced-QoS device has its TPT entry set up through ZVI_DeviceEnableUpiAtm, other
    // devices through the common ATM setup.
    if (d->atm.multi_priority_ftd == 1)
        return ZVI_DeviceEnableUpiAtm(chip, d);
    return ZVI_AtmDeviceTxSetup(chip, port, &d->atm, 0, 0);
}

ZV_status zmux_setup_service(ZV_U32 chip, ZVI_device_record *device, ZV_U32 *ext_header)
{
    Atm *d = ZVI_UpiAtmDevice(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *ext_header = d->lookup_ext_header ? 1u : 0u;
    const ZVI_device_record &h = d->atm.head.device;
    // Unlike tx_enable_service, this passes the device's multi-PHY flags and ZMUX number on to the
    // setup.
    return ZVI_AtmDeviceTxSetup(chip, d->atm.port_index, &d->atm, h.multi_phy, h.zmux_phy);
}

/* Modify command 0x1 of a ZMUX device (its interface's modify takes it). */
ZV_status zmux_tx_service(ZVI_device_record *device, ZV_U32 tx_param, ZV_U32 tx_bit_rate)
{
    Atm *d = ZVI_UpiAtmDevice(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    // Changes the record alone; no TPT word is written here.
    d->tx_param = tx_param;
    d->tx_bit_rate = tx_bit_rate;
    return ZV_OK;
}

// Answers 0 for an unknown group or a chip without an ATM record, as well as for a table that is
// not laid out.
uintptr_t phy_stats_service(ZV_U32 chip, ZV_U32 group)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return atm && group < ZVI_ATM_VPVC_TABLES ? atm->group[group].phy_stats.host : 0;
}

} // namespace

extern "C" {

ZVI_upi_atm_device *ZVI_UpiAtmDevice(ZVI_device_record *device)
{
    // Two families are accepted and cast to the same type, so records of the per-PHY family must
    // be laid out like ZVI_upi_atm_device.
    const bool ours = device && (device->family == &ZVI_UpiAtmDeviceFamily || device->family == &ZVI_UpiPerPhyDeviceFamily);
    return ours ? zvi::device_record<Atm>(device) : nullptr;
}

void ZVI_UpiAtmDevicesRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return;
    // Covers the whole range of UPI device slots, one for each port and PHY. Slots without a
    // record or with another family's device are skipped.
    for (ZV_U32 k = ZVI_DEVICE_FIRST; k < ZVI_DEVICE_FIRST + ZVI_UPI_PORTS * ZVI_UPI_PHYS; k++) {
        ZVI_registry_resource_entry &e = c.entry(k);
        if (!(e.state & ZVI_DEVICE_STATE_RECORD))
            continue;
        Atm *d = ZVI_UpiAtmDevice(static_cast<ZVI_device_record *>(e.object));
        if (!d || !d->atm.head.device.fmu)
            continue;
        // The block must come from the C heap, since it goes to std::free. Clearing the pointer
        // makes a second release pass over it.
        std::free(d->atm.head.device.fmu);
        d->atm.head.device.fmu = nullptr;
    }
}

// Turns four bit rates into one shared prescaler and four dividers. With a clock of 100000000 and
// a single rate of 155520000, the rate is 366792 cells a second and the divisor 272; the prescaler
// becomes 2 and the divider 136.
ZV_status ZVI_DeviceCommitUpiAtmHw(ZV_U32 chip, const ZV_U32 *rates, ZV_U32 port, ZV_U32 clock)
{
    ZV_U32 d[4] = {};
    bool used[4] = {};
    // The smallest starts at the top so that the first used rate replaces it. With no rate in use
    // the largest stays 0 and the prescaler stays 1.
    ZV_U32 largest = 0, smallest = 0xFFFFFFFFu;
    for (ZV_U32 i = 0; i < 4; i++) {
        const ZV_U32 r = rates[i];
        /* below one cell a second a rate gives no divisor: it counts as unused */
        if (r == 0 || r == kUnusedRate || r < kCellBits)
            continue;
        used[i] = true;
        d[i] = clock / (r / kCellBits);
        largest = std::max(largest, d[i]);
        smallest = std::min(smallest, d[i]);
    }
    ZV_U32 p = 1;
    if (largest >= 256) {
        // When the divisors lie too far apart for one prescaler, the smallest decides and the slow
        // timers are clamped. Divisors 10 and 5120 give x = 2560 and p = 10, hence dividers 1 and
        // 512, the latter cut to 255.
        const ZV_U64 x = smallest < largest / 256 ? ZV_U64{smallest} * 256 : ZV_U64{largest};
        // Rounds up, as rounding down would leave the largest divisor too big for a byte: 272
        // needs 2, while 256 still manages with 1.
        p = static_cast<ZV_U32>(std::min<ZV_U64>(kPrescalerMax, (x + 255) / 256));
    }
    ZVI_upi_cell_timers t{};
    // Stored minus one, which lets the full prescaler of 256 fit as 255.
    t.prescaler = static_cast<ZV_U8>(p - 1);
    for (ZV_U32 i = 0; i < 4; i++) {
        ZV_U32 v = kDividerUnused;
        if (used[i]) {
            v = d[i] / p;
            // Without prescaling the divider is stored minus one, so a divisor of 256 becomes 255.
            // With a prescaler above 1 the quotient is stored as it is.
            if (p == 1 && v > 0)
                v -= 1;
        }
        // The clamp must come before the narrowing: an unused timer's 256 would otherwise turn
        // into 0 instead of 255.
        t.divider[i] = static_cast<ZV_U8>(std::min(v, kDividerMax));
    }
    if (chip < ZVI_CHIPS_MAX && port < ZVI_UPI_PORTS)
        g_cell_timers[chip][port] = t;
    return ZV_OK;
}

ZVI_upi_cell_timers ZVI_UpiAtmCellTimers(ZV_U32 chip, ZV_U32 port)
{
    return chip < ZVI_CHIPS_MAX && port < ZVI_UPI_PORTS ? g_cell_timers[chip][port] : ZVI_upi_cell_timers{};
}

// Prepares the port's firmware tables at the device commit: the transmit entries of a bonding
// group first, then a VC resolution block for each receiving PHY that looks up by table.
ZV_status ZVI_DeviceCommitUpiAtmDps(ZV_U32 chip, ZV_U32 port, ZV_U32 rx_span, ZV_U32 first_slot)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_upi_port_record *r = upi_port(chip, port);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* The ATM devices of a bonding group are packet-scheduled: their
       transmit entries live in the port group's global TCPT, whose ATM half
       the packet commit fills. */
    if (r->bonding_mode == kBondingGroupMode) {
        ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
        if (!groups)
            return zvi::raise(site, ZV_ERR_ZDRV);
        ZVI_port_group &g = groups[ZVI_pg_pkt[port]];
        /* With G.bond the table also holds the bonding groups' entries. */
        const ZVI_gbond_ops *gbond = zvi::find<zvi::slot::Gbond>(chip);
        // Exactly one of the two runs: the G.bond commit replaces the plain allocation when it is
        // registered.
        if (ZV_status s = gbond && gbond->atm_device_commit
                              ? gbond->atm_device_commit(chip, port, &g)
                              : zvi::module_call<&ZVI_service_ops::pkt_global_tcpt_alloc>(ZV_status{ZV_OK}, chip,
                                                                                          ZV_U32{g.tx_phys}, &g, 1u);
            ZV_ERROR_P(s))
            return s;
    }
    // Any VP lookup other than 0 needs no VC resolution blocks. The test comes after the bonding
    // step, which is needed in either case.
    if (r->lookup_vp)
        return ZV_OK;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    // The span is inclusive, so a value of 3 visits four slots. Slot first_slot + k belongs to PHY
    // k.
    for (ZV_U32 k = 0; k <= rx_span && k < ZVI_UPI_MAX_PHYS; k++) {
        ZVI_registry_resource_entry &e = c.entry(first_slot + k);
        Atm *d = (e.state & ZVI_DEVICE_STATE_RECORD) ? ZVI_UpiAtmDevice(static_cast<ZVI_device_record *>(e.object))
                                                      : nullptr;
        if (!d || !receives(*d))
            continue;
        // One block serves the whole chain of pre-allocated configurations, so it takes the
        // largest size among them and not their sum.
        ZV_U32 need = 0;
        for (const ZVI_atm_device *x = &d->atm; x; x = x->next) {
            /* Only table lookup has a VPRT to hang a VC resolution block on;
               a hash-mode device resolves through the hash. */
            if (x->vp_lookup != 0 || x->lookup_mode != ZVI_ATM_LOOKUP_TABLE)
                continue;
            ZV_U32 size = 0;
            if (ZV_status s = ZVI_VcrtBlockSizeCalc(chip, x, &size); ZV_ERROR_P(s))
                return s;
            need = std::max(need, size);
        }
        if (need == 0)
            continue;
        // Checked just for a PHY that needs a block, so a port without such PHYs commits without a
        // VPRT.
        if (!atm->vprt[port] || k >= atm->vprt_entries[port])
            return zvi::raise(site, ZV_ERR_ZDRV);
        // A VPRT entry takes 8 bytes, so the block of PHY 3 is attached at offset 24.
        if (ZV_status s = ZVI_VcrtAlloc(chip, atm->vprt[port] + uintptr_t{k} * 8u, 0, need); ZV_ERROR_P(s))
            return s;
        // Remembered on the head record as the limit that vcrt_fits holds later lists to.
        d->vcrt_size = need;
    }
    return ZV_OK;
}

// Programs the TPT entry of an enhanced-QoS device from the values kept in its record, and does
// nothing for other devices.
ZV_status ZVI_DeviceEnableUpiAtm(ZV_U32 chip, ZVI_upi_atm_device *d)
{
    const zvi::Site site = ZVI_SITE;
    if (!d || d->atm.multi_priority_ftd != 1)
        return ZV_OK;
    if (d->eqos_enabled)
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_ENABLED);
    // The transmit channel goes into the TPT entry, so it must have been set before the device is
    // enabled.
    if (d->eqos_tx_channel == 0)
        return zvi::raise(site, ZV_ERR_ATM_TX_CHANNEL_UNINITIALIZED);
    ZV_U32 second = 0, first = 0;
    // Without a class value the second interval stays 0, the same rule
    // ZVI_FeatureInitUpiAtmRateLimit applies.
    if (d->class_value != 0)
        if (ZV_status s = interval_of(chip, d->second_rate, second); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = interval_of(chip, d->rate_limit, first); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_TptInitEnhancedQosMode(chip, tpt_index(chip, *d), d->eqos_tx_channel, first, second,
                                                 static_cast<ZV_U8>(d->class_value));
        ZV_ERROR_P(s))
        return s;
    // Set only after the entry was programmed, so a failed enable can be tried again. From then on
    // the rate-limit feature updates class and second rate in the entry directly.
    d->eqos_enabled = 1;
    return ZV_OK;
}

ZV_status ZVI_UpiAtmClearStatistics(ZV_U32 chip, ZV_U32 group, ZV_U32 phy)
{
    const zvi::Site site = ZVI_SITE;
    // Before the system commit there are no counters to clear, so create can call this at any
    // time.
    if (!ZVI_RegistryGlobalLockAfterSysCommit())
        return ZV_OK;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || group >= ZVI_ATM_VPVC_TABLES)
        return ZV_OK;
    const ZVI_atm_group &g = atm->group[group];
    if (g.phy_stats.host && phy < atm->phy_count[group]) {
        const uintptr_t e = g.phy_stats.host + uintptr_t{phy} * ZVI_UPI_ATM_STATS_BYTES;
        // Clears single counters and not the whole entry, so bytes outside these offsets, such as
        // 4 and 8, keep their content. The list includes the half-words ZVI_QbxPhyStatsGet reads.
        for (ZV_U32 off : {0u, 2u, 6u, 16u, 18u, 20u, 22u})
            zvl_be_store16(e + off, 0);
        zvl_be_store32(e + 12, 0);
        zvl_be_store8(e + 24, 0);
    }
    /* a PHY the commit laid out no external entry for has none to clear */
    if (g.ext_stats != 1 || !g.phy_ext_stats.host || phy >= g.phy_ext_entries)
        return ZV_OK;
    // From here on the group is used as a UPI port number to find its two serials, 2 * group and 2
    // * group + 1.
    if (group >= ZVI_UPI_PORTS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 bytes = ZVI_UPI_ATM_EXT_BYTES;
    if (ZVI_DpsFeatureCheckStatus(chip, 0, 0, kExtClearFeature)) {
        ZV_U32 s0 = 0, s1 = 0, base = 0;
        if (ZV_status s = ZVI_HwSerialId(chip, 2 * group, &s0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwSerialId(chip, 2 * group + 1, &s1); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_AtmPortTaBaseGet(chip, group, &base); ZV_ERROR_P(s))
            return s;
        // Packs both serials and the PHY into one word: serials 4 and 5 with PHY 3 give
        // 0x04050003. The PHY has the low 16 bits to itself.
        if (ZV_status s = ZVI_HostCommand(chip, ZVI_HwTguControlBase(base, 0) | kExtClearCommand,
                                          s0 << 24 | s1 << 16 | phy);
            ZV_ERROR_P(s))
            return s;
        bytes = kExtClearBytes;
    }
    const uintptr_t ext = g.phy_ext_stats.host + uintptr_t{phy} * ZVI_UPI_ATM_EXT_BYTES;
    for (ZV_U32 off = 0; off < bytes; off += 4)
        zvl_be_store32(ext + off, 0);
    return ZV_OK;
}

// The area is used as two-word counters: four come from offsets 16 to 22 and the fifth from offset
// 6. The byte at offset 24 is copied over the first byte of word 10, so the area must reach that
// far.
void ZVI_QbxPhyStatsGet(ZV_U32 *area, uintptr_t entry)
{
    auto *counters = reinterpret_cast<ZV_U32(*)[2]>(area);
    for (ZV_U32 i = 0; i < 4; i++)
        zvi::counter_fold16(counters[i], zvl_be_load16(entry + 16 + 2 * i));
    zvi::counter_fold16(counters[4], zvl_be_load16(entry + 6));
    *reinterpret_cast<ZV_U8 *>(&counters[5]) = zvl_be_load8(entry + 24);
}

// The commit entry is null because the commit work is reached through the services that fill()
// registers. The create for a PHY shared with POS is not part of this table.
const ZVI_device_family ZVI_UpiAtmDeviceFamily = {
    .name = "UPI ATM",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI),
    .types = ZVI_TYPE_BIT(ZVI_DEV_ATM) | ZVI_TYPE_BIT(ZVI_DEV_ATM_NO_TPT) | ZVI_TYPE_BIT(ZVI_DEV_ATM_UPI),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_NONE,
    .record_size = sizeof(ZVI_upi_atm_device),
    .create = ZVI_DeviceCreateUpiAtm,
    .alloc = ZVI_DeviceAllocUpiAtm,
    .commit = nullptr,
    .enable = ZVI_UpiAtmDeviceEnable,
    .disable = ZVI_UpiAtmDeviceDisable,
    .modify = ZVI_DeviceModifyUpiAtm,
    .remove = nullptr,
    .statistics = ZVI_UpiAtmStatistics,
    .statistics_reset = ZVI_UpiAtmStatisticsReset,
    .flush = ZVI_DeviceFlushAtm,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = ZVI_FeatureInitUpiAtmRateLimit,
    .phy = nullptr,
    .record_of = nullptr,
};

} // extern "C"

/* ---- the row's services (zvi_atm_module.cpp lists them) ---- */

namespace zvi::upi_atm {

/* The sa.upi_device_cfu operation: an ATM device's transmit rate (the
   rate-limit feature and modify 0x200 rewrite it); ATM devices keep no
   statistics bytes of their own. */
ZV_U32 device_cfu_service(const ZVI_device_record *device, ZVI_upi_device_cfu *values)
{
    // The cast is needed because the lookup takes a non-const record; nothing is changed through
    // it. For another family's device the answer is 0 and the values are left alone.
    const Atm *d = ZVI_UpiAtmDevice(const_cast<ZVI_device_record *>(device));
    if (d == nullptr)
        return 0;
    values->tx_rate = d->tx_bit_rate;
    values->tx_stats = 0;
    values->rx_stats = 0;
    return 1;
}

// Makes the functions above reachable for the UPI port code, which calls them through the module
// table and not by name.
void fill(ZVI_module_ops &m)
{
    m.sa.upi_device_cfu = device_cfu_service;
    m.services.upi_atm_device_part = part_service;
    m.services.upi_atm_hw_commit = hw_commit_service;
    m.services.upi_atm_fw_commit = ZVI_DeviceCommitUpiAtmDps;
    m.services.upi_atm_rx_check = rx_check_service;
    m.services.upi_atm_tx_enable = tx_enable_service;
    m.services.upi_atm_zmux_setup = zmux_setup_service;
    m.services.upi_atm_zmux_tx = zmux_tx_service;
    m.services.atm_phy_stats = phy_stats_service;
}

} // namespace zvi::upi_atm
