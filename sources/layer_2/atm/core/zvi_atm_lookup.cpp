// VPI/VCI lookup: VCRT sizing, layout and checks, and the writers of the
// table, VP, hash and direct entries.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_lookup.h"

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm_hash.h"
#include "layer_2/atm/core/zvi_atm_services.h"

namespace {

using zvi::atm::VprtSpan;
using zvi::atm::VprtVcrt;

// Lays out, checks and writes the entries that lead from a device's VPI/VCI to a channel: a
// two-level VCRT, a flat VP table or hash entries. For the VCRT the order is size, allocate,
// initialise, then look up or insert, because the allocation leaves the table's bus address in the
// device's VPRT entry and the later steps read it from there. VCRT addresses are kept as bus
// addresses and get the host offset only for an access. The insert and remove dispatchers pick the
// structure from protocol, VCI and lookup mode, and remove by writing the no-channel value over
// the entry.
constexpr ZV_U32 kNoRange = 0x00000001u; /* first 1, last 0 */
// Sets a member's key extension apart from the 0 of an ordinary entry, even for member 0: member 3
// gives 0x8003, member 0 gives 0x8000.
constexpr ZV_U32 kMemberMark = 0x8000u;
// Non-zero, so the hash layer updates in place instead of refusing an active entry. The
// dispatchers rely on this to overwrite a key that is already there.
constexpr ZV_U32 kHashModeReplace = 1;

/* A VCRT level-1 entry. */
struct Level1 : zvl::Reg<Level1, 0x0> {
    // Both bounds are inclusive. kNoRange in this word reads as first 1 and last 0, which no VCI
    // can satisfy.
    static constexpr Field last_vci{16, 16};
    static constexpr Field first_vci{0, 16};
};
struct Level1Block : zvl::Reg<Level1Block, 0x4> {}; /* offset of the VPI's level-2 run on virtual bus 12 */

// The lowest and highest VPI over a device's ranges, both inclusive; VPIs between two ranges count
// as part of it.
struct Span {
    ZV_U32 first = 0, last = 0;
};

// The span starts inverted so that the first range sets both ends; VPI ranges 2-3 and 7-7 give 2
// to 7. Callers deal with a device without ranges first, since the inverted start would otherwise
// come back as the result.
ZV_status check_ranges(const ZVI_atm_device *d, Span *span)
{
    Span s{0xFFFFu, 0};
    for (ZV_U32 i = 0; i < d->range_count; i++) {
        const ZV_vp_vc_block &r = d->ranges[i];
        if (r.vpi_last < r.vpi_first || r.vci_last < r.vci_first)
            return ZVI_ERROR(ZV_ERR_ATM_RANGE);
        if (r.vpi_first < s.first)
            s.first = r.vpi_first;
        if (r.vpi_last > s.last)
            s.last = r.vpi_last;
    }
    *span = s;
    return ZV_OK;
}

// What must be added to a VCRT bus address to reach it from the host. Without a memory map it is 0
// and the bus address is used as it stands.
uintptr_t vcrt_host_offset(ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return map ? ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VCRT_VBUS) : 0u;
}

/* An IMA group device's index is its transmit index (g | g << 31), which
   names no PHY: its VPRT entry and lookup keys are those of its virtual PHY
   (IMA base + g), where the commit laid the group's tables out, past the
   keys of the port kind's own devices. */
bool ima_group(const ZVI_atm_device *d) { return d->head.device.type == ZVI_DEV_IMA_GROUP; }

/* The device's VPRT entry in its lookup group's table; 0 when there is none. */
uintptr_t vprt_entry(const ZVI_atm_record *atm, const ZVI_atm_device *d)
{
    if (!atm || d->lookup_group >= ZVI_ATM_VPVC_TABLES || !atm->vprt[d->lookup_group])
        return 0;
    const ZV_U32 index = ima_group(d) ? d->head.device.phy : d->index;
    if (index >= atm->vprt_entries[d->lookup_group])
        return 0;
    // An entry is 8 bytes, holding the VPI span and the VCRT base, so index 3 lies 24 bytes into
    // the group's table.
    return atm->vprt[d->lookup_group] + uintptr_t{index} * 8u;
}

/* The VP entry of (device key, VPI), or 0 outside the group's table. */
uintptr_t vp_entry(const ZVI_atm_record *atm, const ZVI_atm_device *d, ZV_U32 vpi)
{
    if (!atm || d->lookup_group >= ZVI_ATM_VPVC_TABLES || !atm->vp[d->lookup_group])
        return 0;
    // The VP table is laid out by device key first and VPI second, with 4 bytes an entry. Asking
    // for the key with for_hash 0 keeps a multi-class device on its device index here.
    const ZV_U32 key = ZVI_AtmDeviceKey(d, 0);
    if (vpi >= ZVI_ATM_VP_ENTRIES || key >= atm->vp_keys[d->lookup_group])
        return 0;
    return atm->vp[d->lookup_group] + (uintptr_t{key} * ZVI_ATM_VP_ENTRIES + vpi) * 4u;
}

// True for a channel that takes a whole VP, marked by the special VCI. Both dispatchers pass
// with_group as false, so an AAL0 group with that VCI goes on to the VC table or hash.
bool vp_level(ZV_U32 protocol, ZV_U32 vci, bool with_group)
{
    return vci == ZVI_ATM_VP_LEVEL &&
           (protocol == ZVI_ATM_PROTOCOL_AAL0 || protocol == ZVI_ATM_PROTOCOL_CELL_SWITCH ||
            (with_group && protocol == ZVI_ATM_PROTOCOL_AAL0_GROUP));
}

ZVI_atm_hash_param key_of(const ZVI_atm_device *d, ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_word, ZV_U32 key,
                          ZV_U32 result, ZV_U32 value)
{
    ZVI_atm_hash_param p{};
    // VPI 1 and VCI 32 pack to 0x00010020. This and the 16-bit casts below drop higher bits
    // without an error, so values must already be in range.
    p.key_word = (vpi & 0xFFFFu) << 16 | (vci & 0xFFFFu);
    p.key_ext = (ZV_U16)member_word;
    p.key_half = (ZV_U16)key;
    p.result = (ZV_U16)result;
    p.value = (ZV_U16)value;
    (void)d;
    return p;
}

/* The handle whose hash table holds a device's keys: its port's, or for an
   IMA or bonding group device, which stands on no one port, the group's own
   (the hash layer finds the group's table through the group's module). */
ZV_handle hash_owner(const ZVI_atm_device *device)
{
    const ZV_handle own = device->head.device.handle;
    const ZV_U32 cls = zvi::handle_class(own);
    return cls == ZVI_HANDLE_IMA_GROUP || cls == ZVI_HANDLE_BONDING_GROUP ? own : device->head.device.port;
}

} // namespace

extern "C" {

// The order of the tests matters: a negative group_member selects the group key before the device
// kind is looked at. The for_hash flag changes the result only for a multi-class device, which
// then uses its class index instead of its device index.
ZV_U32 ZVI_AtmDeviceKey(const ZVI_atm_device *d, ZV_U32 for_hash)
{
    if (d->group_member < 0)
        return d->group_key;
    if (ima_group(d))
        return d->head.device.phy;
    if (for_hash && d->multi_class)
        return d->multi_class_index;
    return d->index;
}

// Counts 8 bytes for each VPI of the span, gaps included, plus 2 bytes for each VCI of each VPI in
// a range. VPI 0-1 with VCI 32-63 needs 2 * 8 + 2 * 32 * 2 = 144 bytes. A device without ranges
// gets size 0 and ZV_OK.
ZV_status ZVI_VcrtBlockSizeCalc(ZV_U32 chip, const ZVI_atm_device *device, ZV_U32 *size)
{
    (void)chip;
    if (!device || !size)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *size = 0;
    if (device->range_count == 0)
        return ZV_OK;
    Span span;
    if (ZV_status s = check_ranges(device, &span); ZV_ERROR_P(s))
        return s;
    uint64_t bytes = uint64_t{span.last - span.first + 1u} * 8u;
    for (ZV_U32 i = 0; i < device->range_count; i++) {
        const ZV_vp_vc_block &r = device->ranges[i];
        bytes += uint64_t{r.vpi_last - r.vpi_first + 1u} * (r.vci_last - r.vci_first + 1u) * 2u;
    }
    // The sum is kept in 64 bits because 32768 VPIs of 65536 VCIs already take 4 GiB, which would
    // wrap to 0 in the 32-bit result.
    if (bytes > 0xFFFFFFF8u)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    *size = (ZV_U32)bytes;
    return ZV_OK;
}

ZV_status ZVI_VcrtAlloc(ZV_U32 chip, uintptr_t entry, ZV_U32 ignored, ZV_U32 size)
{
    (void)ignored;
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_atm_table t = ZVI_AtmMemAlloc(chip, ZVI_VCRT_VBUS, size, 8);
    // Bus address 0 means failure here and "no table" in a VPRT entry, so it must not be stored as
    // a valid base.
    if (t.bus == 0)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // Only the base is written; the VPI span of the entry stays as it was until ZVI_VcrtInit sets
    // it.
    VprtVcrt::store(entry, t.bus);
    return ZV_OK;
}

ZV_status ZVI_VcrtInit(ZV_U32 chip, uintptr_t entry, const ZVI_atm_device *device)
{
    if (!ZVI_RegistryGlobalLockGet() || !entry || !device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // No table is needed in this case: with first 1 and last 0 in the entry, the VPI check of a
    // later lookup fails for every VPI.
    if (device->range_count == 0) {
        VprtSpan::store(entry, kNoRange);
        return ZV_OK;
    }
    Span span;
    if (ZV_status s = check_ranges(device, &span); ZV_ERROR_P(s))
        return s;
    // Zero means that ZVI_VcrtAlloc has not yet given this entry a table.
    const ZV_U32 base = VprtVcrt::load(entry);
    if (base == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    VprtSpan::store(entry, VprtSpan::pack(VprtSpan::last_vpi(span.last), VprtSpan::first_vpi(span.first)));
    const uintptr_t offset = vcrt_host_offset(chip);
    const uintptr_t level1 = base + offset;
    // Every VPI of the span is emptied first, so those in gaps between ranges refuse each VCI.
    // With ranges at VPI 2 and 5, entries 3 and 4 stay that way.
    for (ZV_U32 vpi = span.first; vpi <= span.last; vpi++) {
        Level1::store(level1 + (vpi - span.first) * 8u, kNoRange);
        Level1Block::store(level1 + (vpi - span.first) * 8u, 0);
    }
    // Level-2 runs start right behind level 1 and follow the order of the ranges, the same layout
    // ZVI_VcrtBlockSizeCalc counted. With base 0x1000 and VPIs 2 to 5, the first run is at 0x1020.
    ZV_U32 block = base + (span.last - span.first + 1u) * 8u;
    for (ZV_U32 i = 0; i < device->range_count; i++) {
        const ZV_vp_vc_block &r = device->ranges[i];
        const ZV_U32 vcis = r.vci_last - r.vci_first + 1u;
        for (ZV_U32 vpi = r.vpi_first; vpi <= r.vpi_last; vpi++) {
            const uintptr_t e = level1 + (vpi - span.first) * 8u;
            Level1::store(e, Level1::pack(Level1::last_vci(r.vci_last), Level1::first_vci(r.vci_first)));
            Level1Block::store(e, block);
            // Each slot starts without a channel, so a VCI that is in range but not yet inserted
            // leads nowhere.
            for (ZV_U32 k = 0; k < vcis; k++)
                zvl_be_store16(block + offset + k * 2u, ZVI_ATM_NO_CHANNEL);
            block += vcis * 2u;
        }
    }
    return ZV_OK;
}

ZV_status ZVI_VcrtCheck(ZV_U32 chip, ZVI_atm_device *device, ZV_U32 lookup_group)
{
    if (!ZVI_RegistryGlobalLockGet() || !device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The table is initialised on demand and once only; other lookup modes have no VCRT to
    // prepare.
    if (device->lookup_mode != ZVI_ATM_LOOKUP_TABLE || device->vcrt_pending != 1)
        return ZV_OK;
    if (lookup_group >= ZVI_ATM_VPVC_TABLES || !atm->vprt[lookup_group] ||
        device->index >= atm->vprt_entries[lookup_group])
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_VcrtInit(chip, atm->vprt[lookup_group] + uintptr_t{device->index} * 8u, device);
        ZV_ERROR_P(s))
        return s;
    // Cleared only after a successful set-up, so a failed one is tried again at the next call.
    device->vcrt_pending = 0;
    return ZV_OK;
}

// Checks against the configured ranges rather than the table in memory, so it also works before
// the table is laid out. The error tells which half missed: ZV_ERR_VCRANGE when the VPI was found,
// ZV_ERR_VPRANGE when it was not.
ZV_status ZVI_AtmLookupTableValidate(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci)
{
    if (!device)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    for (ZV_U32 i = 0; i < device->range_count; i++) {
        const ZV_vp_vc_block &r = device->ranges[i];
        if (vpi >= r.vpi_first && vpi <= r.vpi_last) {
            if (vci >= r.vci_first && vci <= r.vci_last)
                return ZV_OK;
            return ZVI_ERROR(ZV_ERR_VCRANGE);
        }
    }
    return ZVI_ERROR(ZV_ERR_VPRANGE);
}

ZV_status ZVI_AtmVpiVciLookUp(ZV_U32 chip, const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci)
{
    if (!device)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    switch (device->lookup_mode) {
    case ZVI_ATM_LOOKUP_TABLE:
        break;
    // Hash and direct lookup have no VPI/VCI ranges in memory to check against, so any pair is
    // accepted here.
    case ZVI_ATM_LOOKUP_HASH:
    case ZVI_ATM_LOOKUP_DIRECT:
    case ZVI_ATM_LOOKUP_DIRECT_VALUE:
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_BAD_LOOKUP_MODE);
    }
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const uintptr_t entry = vprt_entry(atm, device);
    if (!entry)
        return ZVI_ERROR(ZV_ERR_VPRANGE);
    // Checked before the level-1 address is formed, because the VPI's distance from the first one
    // is the index into level 1.
    if (vpi < VprtSpan::first_vpi.load(entry) || vpi > VprtSpan::last_vpi.load(entry))
        return ZVI_ERROR(ZV_ERR_VPRANGE);
    const uintptr_t l1 = VprtVcrt::load(entry) + vcrt_host_offset(chip) + (vpi - VprtSpan::first_vpi.load(entry)) * 8u;
    if (vci < Level1::first_vci.load(l1) || vci > Level1::last_vci.load(l1))
        return ZVI_ERROR(ZV_ERR_VCRANGE);
    return ZV_OK;
}

ZV_status ZVI_AtmLookupTableInsert(ZV_U32 chip, const ZVI_atm_record *atm, const ZVI_atm_device *device,
                                   ZV_U32 vpi, ZV_U32 vci, ZV_U32 value)
{
    const uintptr_t entry = device ? vprt_entry(atm, device) : 0;
    if (!entry || VprtVcrt::load(entry) == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 first = VprtSpan::first_vpi.load(entry);
    if (vpi < first || vpi > VprtSpan::last_vpi.load(entry))
        return ZVI_ERROR(ZV_ERR_VPRANGE);
    const uintptr_t offset = vcrt_host_offset(chip);
    const uintptr_t l1 = VprtVcrt::load(entry) + offset + (vpi - first) * 8u;
    const ZV_U32 first_vci = Level1::first_vci.load(l1);
    // A gap VPI already fails on its range; the test for a zero block also stops a write through
    // an entry without a level-2 run.
    if (vci < first_vci || vci > Level1::last_vci.load(l1) || Level1Block::load(l1) == 0)
        return ZVI_ERROR(ZV_ERR_VCRANGE);
    // Slots are 2 bytes each, counted from the VPI's first VCI: with first VCI 32, VCI 35 is at
    // byte 6 of the run.
    zvl_be_store16(Level1Block::load(l1) + offset + (vci - first_vci) * 2u, (ZV_U16)value);
    return ZV_OK;
}

ZV_status ZVI_AtmVpLookupInsert(const ZVI_atm_record *atm, const ZVI_atm_device *device, ZV_U32 vpi, ZV_U16 low,
                                ZV_U16 high)
{
    if (!device || !atm || device->lookup_group >= ZVI_ATM_VPVC_TABLES || !atm->vp[device->lookup_group])
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t e = vp_entry(atm, device, vpi);
    if (!e)
        return ZVI_ERROR(ZV_ERR_VPRANGE);
    // The upper half carries the policer value and the lower half the channel; both are replaced
    // in one store.
    zvl_be_store32(e, (ZV_U32)high << 16 | low);
    return ZV_OK;
}

ZV_status ZVI_AtmVpLookupPolicerSet(const ZVI_atm_record *atm, const ZVI_atm_device *device, ZV_U32 vpi, ZV_U16 high)
{
    if (!device || !atm || device->lookup_group >= ZVI_ATM_VPVC_TABLES || !atm->vp[device->lookup_group])
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t e = vp_entry(atm, device, vpi);
    if (!e)
        return ZVI_ERROR(ZV_ERR_VPRANGE);
    // The entry is big-endian, so its upper half is at the lower address and this 16-bit store
    // leaves the channel half alone.
    zvl_be_store16(e, high);
    return ZV_OK;
}

ZV_status ZVI_AtmLookupHashInsert(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_value,
                                  ZV_U32 member_data, ZV_U32 channel_value, ZV_U32 policer_value, ZV_U32 member_flag,
                                  ZV_U32 mode)
{
    if (!device)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const bool member = member_flag == 1;
    // For a member the marked member value goes into the key, and member_data takes the place of
    // the policer value in the result.
    const ZVI_atm_hash_param p =
        key_of(device, vpi, vci, member ? (kMemberMark | member_value) : 0u, ZVI_AtmDeviceKey(device, 1),
               member ? member_data : policer_value, channel_value);
    return ZVI_AtmHashEntryInsert(hash_owner(device), &p, mode);
}

// The member value stands before the VCI here, unlike in ZVI_AtmLookupHashInsert. All are ZV_U32,
// so swapped arguments compile and the wrong key is looked for.
ZV_status ZVI_AtmLookupHashRemove(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 member_value, ZV_U32 vci,
                                  ZV_U32 member_flag)
{
    if (!device)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_atm_hash_param p = key_of(device, vpi, vci, member_flag == 1 ? (kMemberMark | member_value) : 0u,
                                        ZVI_AtmDeviceKey(device, 1), 0, 0);
    return ZVI_AtmHashEntryRemove(hash_owner(device), &p);
}

// The member word goes into the key as given, without the member mark, and the device key is asked
// for with for_hash 0. For a multi-class device the key can therefore differ from that of
// ZVI_AtmLookupHashInsert, so the entry must be removed with the matching MemberStat call.
ZV_status ZVI_AtmLookupHashInsertMemberStat(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_word,
                                            ZV_U32 channel_value, ZV_U32 policer_value, ZV_U32 mode)
{
    if (!device)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_atm_hash_param p =
        key_of(device, vpi, vci, member_word, ZVI_AtmDeviceKey(device, 0), policer_value, channel_value);
    return ZVI_AtmHashEntryInsert(hash_owner(device), &p, mode);
}

ZV_status ZVI_AtmLookupHashRemoveMemberStat(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_word,
                                            ZV_U32 data)
{
    if (!device)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_atm_hash_param p = key_of(device, vpi, vci, member_word, ZVI_AtmDeviceKey(device, 0), data, 0);
    return ZVI_AtmHashEntryRemove(hash_owner(device), &p);
}

ZV_status ZVI_AtmLookupInsertVpiVci(ZV_U32 chip, const ZVI_atm_record *atm, const ZVI_atm_device *device,
                                    ZV_U32 policer, ZV_U32 protocol, ZV_U32 channel_value, ZV_U32 member_flag,
                                    ZV_U32 lookup_mode, ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_value,
                                    ZV_U32 member_data)
{
    // A whole-VP channel goes to the VP table whatever the lookup mode is.
    if (vp_level(protocol, vci, false))
        return ZVI_AtmVpLookupInsert(atm, device, vpi, (ZV_U16)channel_value, (ZV_U16)policer);
    // An OAM channel is entered with value 0 instead of its channel value.
    const ZV_U32 value = protocol == ZVI_ATM_PROTOCOL_OAM ? 0u : channel_value;
    if (lookup_mode == ZVI_ATM_LOOKUP_TABLE)
        return ZVI_AtmLookupTableInsert(chip, atm, device, vpi, vci, value);
    if (lookup_mode == ZVI_ATM_LOOKUP_HASH)
        return ZVI_AtmLookupHashInsert(device, vpi, vci, member_value, member_data, value, policer, member_flag,
                                       kHashModeReplace);
    // The direct modes need no entry, so there is nothing to write and the call succeeds.
    return ZV_OK;
}

ZV_status ZVI_AtmLookupRemoveVpiVci(ZV_U32 chip, const ZVI_atm_record *atm, const ZVI_atm_device *device,
                                    ZV_U32 policer, ZV_U32 protocol, ZV_U32 member_flag, ZV_U32 lookup_mode,
                                    ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_value, ZV_U32 member_data)
{
    if (vp_level(protocol, vci, false))
        return ZVI_AtmVpLookupInsert(atm, device, vpi, ZVI_ATM_NO_CHANNEL, 0);
    if (lookup_mode == ZVI_ATM_LOOKUP_TABLE)
        return ZVI_AtmLookupTableInsert(chip, atm, device, vpi, vci, ZVI_ATM_NO_CHANNEL);
    // The hash entry is not deleted but updated to the no-channel value. Key, member data and
    // policer must be those of the insert, as they are written again.
    if (lookup_mode == ZVI_ATM_LOOKUP_HASH)
        return ZVI_AtmLookupHashInsert(device, vpi, vci, member_value, member_data, ZVI_ATM_NO_CHANNEL, policer,
                                       member_flag, kHashModeReplace);
    return ZV_OK;
}

ZV_status ZVI_AtmLookupInsertVpiVciMemberStat(ZV_U32 chip, const ZVI_atm_record *atm, const ZVI_atm_device *device,
                                              ZV_U32 policer, ZV_U32 channel_value, ZV_U32 member_flag,
                                              const ZVI_atm_member_entry *member)
{
    if (!member || !device)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // All ones means no member value and becomes 0 in the key extension.
    const ZV_U32 member_value = member->member_value == 0xFFFFFFFFu ? 0u : member->member_value;
    if (member->vci == ZVI_ATM_VP_LEVEL) {
        // The VP entry then holds the member marker in place of a channel, and the member's own
        // half word in place of the policer value.
        if (member->option == 1 || member_flag == 1)
            return ZVI_AtmVpLookupInsert(atm, device, member->vpi, ZVI_ATM_VP_MEMBER, member->half);
        return ZVI_AtmVpLookupInsert(atm, device, member->vpi, (ZV_U16)channel_value, (ZV_U16)policer);
    }
    // The mode is taken from the device here, not from an argument as in
    // ZVI_AtmLookupInsertVpiVci.
    if (device->lookup_mode == ZVI_ATM_LOOKUP_TABLE)
        return ZVI_AtmLookupTableInsert(chip, atm, device, member->vpi, member->vci, channel_value);
    if (device->lookup_mode == ZVI_ATM_LOOKUP_HASH)
        return ZVI_AtmLookupHashInsertMemberStat(device, member->vpi, member->vci, member_value, channel_value,
                                                 policer, kHashModeReplace);
    return ZV_OK;
}

void ZVI_AtmExtHeaderCopy(const ZVI_atm_record *atm, ZV_U32 channel, const ZV_U8 *header)
{
    if (!atm || !header || !(atm->modes & ZVI_ATM_MODE_EXT_HEADER) || !atm->ext_header.host ||
        channel > atm->tx_channels)
        return;
    // Headers stand 16 bytes apart but only 12 are written, so channel 2 fills bytes 32 to 43 and
    // the last 4 of its slot keep their content.
    const uintptr_t e = atm->ext_header.host + uintptr_t{channel} * 16u;
    for (ZV_U32 i = 0; i < 12; i++)
        zvl_be_store8(e + i, header[i]);
}

const char *ZVI_AtmLookupString(ZV_U32 e, ZV_U32 u, ZV_U32 h, ZV_U32 v)
{
    // Each flag must be 0 or 1, or its bits would run into a neighbour's when they are packed
    // below.
    if (e > 1 || u > 1 || h > 1 || v > 1)
        return "UNKNOWN";
    // With u and h set the value is 6, the hash lookup with UNI. The external header flag has a
    // name only on its own; together with another flag it gives UNKNOWN.
    switch (e << 3 | u << 2 | h << 1 | v) {
    case 0x0: return "ZV_ATM_LOOKUP_TABLE";
    case 0x1: return "ZV_ATM_LOOKUP_VP_AND_TABLE";
    case 0x2: return "ZV_ATM_LOOKUP_HASH";
    case 0x3: return "ZV_ATM_LOOKUP_VP_AND_HASH";
    case 0x8: return "ZV_ATM_LOOKUP_EXTHDR";
    case 0x4: return "ZV_ATM_LOOKUP_TABLE_UNI";
    case 0x5: return "ZV_ATM_LOOKUP_VP_AND_TABLE_UNI";
    case 0x6: return "ZV_ATM_LOOKUP_HASH_UNI";
    case 0x7: return "ZV_ATM_LOOKUP_VP_AND_HASH_UNI";
    default: return "UNKNOWN";
    }
}

} // extern "C"
