// SRTS devices, the PHY extended statistics, an ATM device's transmit
// set-up and the thread-arbiter base of an ATM port.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_services.h"

#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_module_records.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "zdrv_atm.h"

namespace {

// Keeps a UPI port's SRTS values in a host record and a chip table, widens a PHY's chip counters
// to 64 bits, prepares an ATM device's transmit entry and maps port ids to thread-arbiter bases.
// An SRTS value set before the commit waits in the record; the commit copies it to the table and
// marks the record committed, after which a set also writes the chip. A get reads a separate word
// that the commit zeroes, so it needs the commit first. A non-zero PHY count from zmux_phys sends
// commit, set and get to their ZMUX forms.
constexpr ZV_U32 kFeatureSrtsExtension = 64;
constexpr ZV_U32 kFeatureExtStats = 148;
constexpr ZV_U32 kLimitSrtsExtension = 3;
constexpr ZV_U32 kSrtsExtensionEntry = 16;
constexpr ZV_U32 kPortSubtypeUpi = 1;
constexpr ZV_U32 kTdmFirst = 4, kTdmLast = 19;
constexpr ZV_U32 kEnetFirst = 20, kEnetLast = 35;
constexpr ZV_U32 kImaFirst = 1437, kImaLast = 1692;
constexpr ZV_U32 kGbondFirst = 1693, kGbondLast = 1948;
constexpr ZV_U32 kTdmTaBase = 8;

using zvi::atm::SrtsWord;
using zvi::atm::ZmuxSrtsFirmware;
using zvi::atm::ZmuxSrtsHost;

ZV_U32 zmux_phys(ZV_U32 chip) { return zvi::module_value<&ZVI_service_ops::zmux_phys>(0u, chip); }

/* The device's rate table and rate TPT entry: the call takes the ATM head
   where the head carries the rate table, the generic head where that does. */
template <typename Head>
auto rtpt_init(ZV_U32 chip, ZV_U32 index, Head &head, int) -> decltype(ZVI_RtptInit(chip, index, &head))
{
    // Callers pass a literal 0 as the last argument: it matches int exactly, so this overload wins
    // wherever its return type compiles. Otherwise it drops out, and the long overload takes the 0
    // by conversion.
    return ZVI_RtptInit(chip, index, &head);
}
template <typename Head> ZV_status rtpt_init(ZV_U32 chip, ZV_U32 index, Head &head, long)
{
    return ZVI_RtptInit(chip, index, &head.device);
}

/* The PHY extended statistics entry (64 bytes, written by the firmware). */
struct ExtWord : zvl::Reg<ExtWord, 0x0, zvl::RO, 16> {}; /* 32-bit counters by word */
// Offset 0xC is word 3 of the entry, which packs two 16-bit counters. The 32-bit table in
// ZVI_ExtPhyStatsGet therefore skips word 3.
struct ExtHalves : zvl::Reg<ExtHalves, 0xC, zvl::RO> {
    static constexpr Field gfc{16, 16};     /* received GFC cells */
    static constexpr Field crc{0, 16};      /* received CRC-error cells */
};
// Offset 0x34 is word 13. With the four further counters that word is one of them, so this field
// may be read only without the feature.
struct ExtUnsupported : zvl::Reg<ExtUnsupported, 0x34, zvl::RO> {
    static constexpr Field cells{16, 16};   /* received unsupported cells (without the four further counters) */
};

/* Byte offsets in the statistics block (from rx_cells) of each counter. */
namespace blk {
// Each counter takes 8 bytes, high word first. The four further counters start at 136 and run on
// in steps of 8, the last at 160.
constexpr ZV_U32 rx_cells = 0, rx_last_unknown = 8, rx_clp1 = 16, rx_gfc = 24, tx_cells = 32, tx_clp1 = 40,
                 tx_efci = 48, rx_oam = 56, rx_rm = 64, tx_oam = 72, tx_rm = 80, rx_efci = 88, tx_idle = 96,
                 rx_clp0 = 104, tx_clp0 = 112, rx_crc = 120, rx_unsupported = 128, further = 136;
}

// `at` is a byte offset and must be a multiple of 4: offset 24 reads block[6] as the high half and
// block[7] as the low half.
uint64_t get64(const ZV_U32 *block, ZV_U32 at) { return (uint64_t)block[at / 4] << 32 | block[at / 4 + 1]; }
void put64(ZV_U32 *block, ZV_U32 at, uint64_t v)
{
    block[at / 4] = (ZV_U32)(v >> 32);
    block[at / 4 + 1] = (ZV_U32)v;
}
/* A 32-bit chip counter: the low half takes it, the high half counts wraps. */
void add32(ZV_U32 *block, ZV_U32 at, ZV_U32 chip_value)
{
    // The low half holds the previous reading, so a smaller new one means a wrap: 0xFFFFFFF0
    // followed by 0x10 adds one to the high half. Only one wrap between two calls can be seen, so
    // the entry has to be read more often than a counter wraps.
    if (chip_value < block[at / 4 + 1])
        block[at / 4]++;
    block[at / 4 + 1] = chip_value;
}
/* A 16-bit chip counter: it replaces the low 16 bits, a wrap adds 0x10000. */
void add16(ZV_U32 *block, ZV_U32 at, ZV_U32 chip_value)
{
    // Stored 0x1FFFE and a chip value of 3: the low 16 bits are replaced, giving 0x10003, and
    // since 3 is below 0xFFFE a further 0x10000 makes it 0x20003, five more than before.
    uint64_t v = get64(block, at);
    const ZV_U32 old = (ZV_U32)v & 0xFFFFu;
    v = (v & ~uint64_t{0xFFFF}) | (chip_value & 0xFFFFu);
    if ((chip_value & 0xFFFFu) < old)
        v += 0x10000u;
    put64(block, at, v);
}

/* The ordinary port's SRTS record: device 4-19, ATM module, UPI port 0-3. */
ZV_status srts_record(ZV_U32 chip, ZV_handle port, ZV_U32 device, ZVI_atm_srts **out)
{
    // The device range is checked before the ATM record is looked up, so that `device - 4` in the
    // callers stays within 0-15. Whether the table is committed is left to the callers, since a
    // set is allowed before the commit and a get is not.
    if (device < ZVI_SRTS_FIRST_DEVICE || device > ZVI_SRTS_LAST_DEVICE)
        return ZVI_ERROR(ZV_ERR_SRTS_DEVICE);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_PORT);
    const ZV_U32 index = zvi::handle_index(port);
    if (index >= ZVI_ATM_UPI_PORTS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = &atm->srts[index];
    return ZV_OK;
}

/* The ZMUX form's SRTS record: device below the PHY count (and the host
   copies), ATM module, a UPI port handle of port 0-3. */
ZV_status zmux_record(ZV_U32 phys, ZV_handle port, ZV_U32 device, ZVI_atm_srts **out)
{
    // Both bounds are needed: the chip table has one entry per PHY, while the record's value
    // array, which the set indexes by device, has ZVI_ATM_SRTS_VALUES.
    if (device >= phys || device >= ZVI_ATM_SRTS_VALUES)
        return ZVI_ERROR(ZV_ERR_SRTS_DEVICE);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(zvi::handle_chip(port));
    if (!atm)
        return ZVI_ERROR(ZV_ERR_PORT);
    if (zvi::handle_subtype(port) != kPortSubtypeUpi || zvi::handle_index(port) >= ZVI_ATM_UPI_PORTS)
        return ZVI_ERROR(ZV_ERR_PORT);
    *out = &atm->srts[zvi::handle_index(port)];
    return ZV_OK;
}

} // namespace

extern "C" {

ZVI_atm_table ZVI_AtmMemAlloc(ZV_U32 chip, ZV_U32 vbus, uint64_t size, ZV_U32 align)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    // The bank allocator is given a 32-bit size, so larger requests are refused here, and again
    // once the slack is added.
    if (!map || size == 0 || size > 0xFFFFFFFFu)
        return {};
    /* A heap bank aligns to powers of two only: a 24- or 48-byte alignment is
       met by asking for the power-of-two part and the slack to round up. */
    ZV_U32 pow2 = align ? align & (~align + 1u) : 1u;
    // For an alignment of 48 the lowest set bit is 16, so 32 bytes of slack are added; for 24 it
    // is 8, with 16 bytes of slack. A power of two needs none.
    const uint64_t slack = align > pow2 ? align - pow2 : 0u;
    if (size + slack > 0xFFFFFFFFu)
        return {};
    const ZV_U32 block = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, vbus), (ZV_U32)(size + slack), pow2);
    if (block == 0)
        return {};
    // Rounds up within the slack: a block at 0x1010 with alignment 48 gives 0x1020, 16 bytes in.
    // The sum is made in 64 bits so that a block near the top of the 32-bit range does not wrap.
    const ZV_U32 bus = align > 1 ? (ZV_U32)((uint64_t{block} + align - 1) / align * align) : block;
    return {bus, bus + ZVI_MemoryOffsetOfVirtualBus(map, vbus)};
}

ZV_status ZVI_ZmuxSrtsDevicesCommit(ZV_U32 chip, const ZV_U32 *preassigned, ZVI_atm_srts *srts, void *memory,
                                    ZV_U32 phys)
{
    (void)memory;
    // A preassigned address is used as it stands, with no size check: the caller must have
    // reserved 8 bytes for each PHY. `srts` must not be null here; ZVI_SrtsDevicesCommit checks it
    // before the call.
    ZVI_atm_table t{};
    if (preassigned) {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
        t = {*preassigned, *preassigned + (map ? ZVI_MemoryOffsetOfVirtualBus(map, ZVI_SRTS_VBUS) : 0u)};
    } else {
        t = ZVI_AtmMemAlloc(chip, ZVI_SRTS_VBUS, (uint64_t)phys * ZVI_SRTS_ZMUX_ENTRY_BYTES, 4);
        if (t.bus == 0)
            return ZVI_ERROR(ZV_ERR_SRTS_DEVICES_ALLOCATION);
    }
    srts->table = t;
    // The host word takes the value kept in the record, so sets made before the commit reach the
    // chip; PHYs beyond the record's array start at 0. The firmware word is zeroed so that a get
    // does not return what the memory held before.
    for (ZV_U32 i = 0; i < phys; i++) {
        ZmuxSrtsHost::store(t.host, i, i < ZVI_ATM_SRTS_VALUES ? srts->value[i] : 0u);
        zvl_be_store32(t.host + ZmuxSrtsFirmware::at(i), 0);
    }
    // Marked only after the table address is stored and the entries are filled, because set and
    // get use the table as soon as this bit is on.
    srts->committed = 1;
    return ZV_OK;
}

ZV_status ZVI_SrtsDevicesCommit(ZV_U32 chip, const ZV_U32 *preassigned, ZVI_atm_srts *srts, void *memory)
{
    if (!srts)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The ZMUX table has its own layout and no extension, so this branch comes before the limit
    // and the feature are read.
    if (const ZV_U32 phys = zmux_phys(chip))
        return ZVI_ZmuxSrtsDevicesCommit(chip, preassigned, srts, memory, phys);
    ZV_U16 extension = 0;
    if (ZV_status s = ZVI_Limits(chip, kLimitSrtsExtension, &extension); ZV_ERROR_P(s))
        return s;
    const bool extended = ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureSrtsExtension) != 0;
    ZVI_atm_table t{};
    bool clear_extension = false;
    if (preassigned) {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
        t = {*preassigned, *preassigned + (map ? ZVI_MemoryOffsetOfVirtualBus(map, ZVI_SRTS_VBUS) : 0u)};
    } else {
        // The extension adds 16 bytes per unit of the chip's limit: a limit of 4 makes 128 + 64 =
        // 192 bytes.
        const uint64_t size = ZVI_SRTS_TABLE_BYTES + (extended ? (uint64_t)extension * kSrtsExtensionEntry : 0u);
        t = ZVI_AtmMemAlloc(chip, ZVI_SRTS_VBUS, size, 4);
        if (t.bus == 0)
            return ZVI_ERROR(ZV_ERR_SRTS_DEVICES_ALLOCATION);
        // The extension is cleared only in a block allocated here; with a preassigned address the
        // commit writes just the first 128 bytes.
        clear_extension = extended;
    }
    srts->table = t;
    // The table is 32 words: 0-15 take the record's values for devices 4-19, and 16-31 are the
    // words a get reads, started at 0.
    for (ZV_U32 i = 0; i < 16; i++) {
        SrtsWord::store(t.host, i, srts->value[i]);
        SrtsWord::store(t.host, 16 + i, 0);
    }
    if (clear_extension)
        for (ZV_U32 i = 0; i < (ZV_U32)extension * kSrtsExtensionEntry; i += 4)
            zvl_be_store32(t.host + ZVI_SRTS_TABLE_BYTES + i, 0);
    srts->committed = 1;
    return ZV_OK;
}

ZV_status ZVI_ZmuxSrtsDeviceSet(ZV_U32 phys, ZV_handle port, ZV_U32 device, ZV_U32 value)
{
    ZVI_atm_srts *srts = nullptr;
    if (ZV_status s = zmux_record(phys, port, device, &srts); ZV_ERROR_P(s))
        return s;
    // The record is updated even when the chip is written too, so a later commit, which fills the
    // table from the record, brings the same value again.
    srts->value[device] = value;
    if (srts->committed & 1u)
        ZmuxSrtsHost::store(srts->table.host, device, value);
    return ZV_OK;
}

ZV_status ZVI_ZmuxSrtsDeviceGet(ZV_U32 phys, ZV_handle port, ZV_U32 device, ZV_U32 *value)
{
    ZVI_atm_srts *srts = nullptr;
    if (ZV_status s = zmux_record(phys, port, device, &srts); ZV_ERROR_P(s))
        return s;
    // Without a commit there is no table to read. The value comes from the firmware word, not from
    // the host word a set writes, so a get need not return the last value set.
    if (!(srts->committed & 1u))
        return ZVI_ERROR(ZV_ERR_SRTS_DEVICE);
    *value = ZmuxSrtsFirmware::load(srts->table.host, device);
    return ZV_OK;
}

ZV_status ZV_SrtsDeviceSet(ZV_handle port, ZV_U32 device, ZV_U32 value)
{
    const ZV_U32 chip = zvi::handle_chip(port);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    // The handle's class is checked first because the helpers take the index of the handle without
    // looking at the class.
    if (zvi::handle_class(port) != ZVI_HANDLE_PORT)
        return ZVI_ERROR(ZV_ERR_PORT);
    if (const ZV_U32 phys = zmux_phys(chip))
        return ZVI_ZmuxSrtsDeviceSet(phys, port, device, value);
    ZVI_atm_srts *srts = nullptr;
    if (ZV_status s = srts_record(chip, port, device, &srts); ZV_ERROR_P(s))
        return s;
    // Device 4 uses element 0 and device 19 element 15; srts_record has already refused anything
    // outside that range.
    srts->value[device - ZVI_SRTS_FIRST_DEVICE] = value;
    if (srts->committed & 1u)
        SrtsWord::store(srts->table.host, device - ZVI_SRTS_FIRST_DEVICE, value);
    return ZV_OK;
}

ZV_status ZV_SrtsDeviceGet(ZV_handle port, ZV_U32 device, ZV_U32 *value)
{
    const ZV_U32 chip = zvi::handle_chip(port);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    if (!value)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (zvi::handle_class(port) != ZVI_HANDLE_PORT)
        return ZVI_ERROR(ZV_ERR_PORT);
    if (const ZV_U32 phys = zmux_phys(chip))
        return ZVI_ZmuxSrtsDeviceGet(phys, port, device, value);
    ZVI_atm_srts *srts = nullptr;
    if (ZV_status s = srts_record(chip, port, device, &srts); ZV_ERROR_P(s))
        return s;
    // The load below uses word 12 + device, which is 16 + (device - 4): device 4 reads word 16 and
    // device 19 word 31, the half of the table that a set does not write.
    if (!(srts->committed & 1u))
        return ZVI_ERROR(ZV_ERR_SRTS_DEVICE);
    *value = SrtsWord::load(srts->table.host, 12 + device);
    return ZV_OK;
}

void ZVI_ExtPhyStatsGet(ZV_U32 *block, uintptr_t entry, ZV_U32 chip)
{
    if (!block || !entry)
        return;
    const bool further = ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureExtStats) != 0;
    static constexpr struct {
        ZV_U32 word, at;
    } k32[] = {{0, blk::rx_clp0}, {2, blk::rx_clp1}, {4, blk::tx_clp0}, {5, blk::tx_clp1},
               {6, blk::tx_efci}, {7, blk::rx_oam},  {8, blk::rx_rm},   {9, blk::tx_oam},
               {10, blk::tx_rm},  {11, blk::rx_efci}};
    // Each counter is compared with the low half left by the previous call, so the caller must
    // pass the same block for the same entry every time and must not change it in between.
    for (const auto &c : k32)
        add32(block, c.at, ExtWord::load(entry, c.word));
    // The feature changes the meaning of words 12-15: with it they are four further counters,
    // without it word 12 counts idle cells and word 13 holds the unsupported cells.
    if (further) {
        for (ZV_U32 i = 0; i < 4; i++)
            add32(block, blk::further + 8 * i, ExtWord::load(entry, 12 + i));
    } else {
        add32(block, blk::tx_idle, ExtWord::load(entry, 12));
    }
    add16(block, blk::rx_gfc, ExtHalves::gfc.load(entry));
    add16(block, blk::rx_crc, ExtHalves::crc.load(entry));
    if (!further)
        add16(block, blk::rx_unsupported, ExtUnsupported::cells.load(entry));
    // A last-seen value rather than a count: it replaces the old one and the high word becomes 0.
    put64(block, blk::rx_last_unknown, ExtWord::load(entry, 1));
    // Totals are computed anew from the CLP0 and CLP1 counters, so both must already be widened
    // for this reading; adding to the old total would count cells twice.
    put64(block, blk::rx_cells, get64(block, blk::rx_clp1) + get64(block, blk::rx_clp0));
    put64(block, blk::tx_cells, get64(block, blk::tx_clp1) + get64(block, blk::tx_clp0));
}

ZV_status ZVI_AtmDeviceTxSetup(ZV_U32 chip, ZV_U32 port_id, ZVI_atm_device *device, ZV_U32 phy, ZV_U32 group)
{
    if (!ZVI_RegistryGlobalLockGet() || !device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    const ZV_U32 index = ZVI_TptIndexAtm(chip, tpt, port_id, device->head.device.phy, phy, group);
    if (index == ZVI_TPT_NO_INDEX)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* no entry to set up: refused before anything is taken */
    // Hierarchical shaping is configured once per device. While hier_setup_done stays set, later
    // calls go on to ZVI_TptClear instead.
    if (device->shaping_mode == ZVI_ATM_SHAPING_ASU_HIER && !device->hier_setup_done) {
        if (ZV_status s = ZVI_AsuHierShapingConfig(chip, &device->head); ZV_ERROR_P(s))
            return s;
        device->hier_setup_done = 1;
        if (ZV_status s = rtpt_init(chip, index, device->head, 0); ZV_ERROR_P(s))
            return s;
        /* From here the device's queues are the groups' (its flush follows
           the rate table); the hierarchical free clears the flag. */
        device->head.hier_shaping = 1;
        return ZV_OK;
    }
    return ZVI_TptClear(tpt, chip, index, device->ext_stats, 0, device->packet_shaping);
}

ZV_status ZVI_AtmPortTaBaseGet(ZV_U32 chip, ZV_U32 port_id, ZV_U32 *base)
{
    if (!base)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    // Thread-arbiter groups hold four entries each, so group 3 gives base 12. Without an ATM
    // record the group counts as 0.
    if (port_id < ZVI_ATM_UPI_PORTS) {
        *base = 4u * (atm ? atm->upi[port_id].ta_group : 0u);
    } else if (port_id >= kTdmFirst && port_id <= kTdmLast) {
        *base = kTdmTaBase;
    } else if (port_id >= kEnetFirst && port_id <= kEnetLast) {
        *base = 4u * (atm ? atm->group[ZVI_ATM_LOOKUP_ENET].ta_group : 0u);
    } else if (port_id >= kImaFirst && port_id <= kImaLast) {
        /* IMA group ports run on the interface of the IMA system: the TDM
           lines' base, or that of the system's UPI port. */
        const ZVI_ima_system *ima = zvi::find<zvi::slot::Ima>(chip);
        // An IMA port has no interface of its own, so until the IMA system is created there is
        // nothing to derive a base from.
        if (!ima || !ima->created)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ima->interface_index == ZVI_IMA_TDI_INDEX)
            *base = kTdmTaBase;
        else if (ima->interface_index < ZVI_ATM_UPI_PORTS)
            *base = 4u * (atm ? atm->upi[ima->interface_index].ta_group : 0u);
        else
            return ZVI_ERROR(ZV_ERR_ZDRV);
    } else if (port_id >= kGbondFirst && port_id <= kGbondLast) {
        // Bit 0 of the reported interface selects base 0, otherwise 4; a chip without these
        // operations also gets 4.
        const ZVI_gbond_ops *gbond = zvi::find<zvi::slot::Gbond>(chip);
        *base = gbond && gbond->port_interface && (gbond->port_interface(chip) & 1u) ? 0u : 4u;
    } else {
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    return ZV_OK;
}

} // extern "C"
