// The ATM module record: built at system init from the chip's ATM
// configuration, refined by the ATM features before the commit; the
// descriptor free lists and the hierarchical shaping mode check.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/core/zvi_atm_module.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
#include "layer_2/packet/core/zvi_packet.h"

namespace {

constexpr ZV_U32 kFeatureTimeoutTimer = 103;
constexpr ZV_U32 kFeatureTimeoutCalendar = 147;
constexpr ZV_U32 kFeatureAsuHier = 109;
constexpr ZV_U32 kFeatureVcGroups = 97;
constexpr ZV_U32 kFeatureEnhancedQos = 173;
constexpr ZV_U32 kDeviceSubtypeAtmFirst = 5;
constexpr ZV_U32 kDeviceSubtypeAtmLast = 6;
constexpr ZV_U32 kDeviceKindPerPhyFirst = 13, kDeviceKindPerPhyLast = 14;

/* The records this module allocated, per chip: release frees only those (a
   test may place a record of its own in the entry). */
constexpr ZV_U32 kChips = ZVI_HANDLE_CHIP_MASK + 1;
// Entries are set by ZVI_SysAtmInit on success and cleared by ZVI_SysAtmRelease, so a null entry
// means there is no record to free.
ZVI_atm_record *g_owned[kChips];

bool has_feature(ZV_U32 chip, ZV_U32 feature) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, feature) != 0; }

/* Host arrays the commit made for a chip's record (free-list nodes, PM
   shadows): given back at release, whoever owns the record. */
std::vector<void *> g_arrays[kChips];

// Frees everything in the chip's list and empties it, so a second call does nothing. The index is
// not checked here; callers must pass a chip below kChips.
void free_arrays(ZV_U32 chip)
{
    for (void *p : g_arrays[chip])
        free(p);
    g_arrays[chip].clear();
}

/* The feature inits' common start: the chip, and its ATM record. */
ZV_status feature_record(ZV_U32 chip_word, const void *record, ZVI_atm_record **out)
{
    // The global lock record is tested first because the chip count is read through it.
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    *out = zvi::find<zvi::slot::Atm>(chip);
    // Without an installed ATM record a feature is refused, so ZVI_SysAtmInit has to come first.
    // On this path *out may be null and must not be used.
    if (!*out || !record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZV_OK;
}

} // namespace

extern "C" {

// Builds the chip's ATM record and installs it as the very last step, so a failure part way never
// leaves a half-filled record in the registry. Calling it again replaces the earlier record.
ZV_status ZVI_SysAtmInit(ZV_U32 chip, const ZV_atm_global *config)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    // Releasing comes before the test of config, so a null configuration removes an existing ATM
    // module and still returns ZV_OK. It also empties the array list, so a later failure gives
    // back only what this call allocated.
    ZVI_SysAtmRelease(chip);
    if (!config)
        return ZV_OK;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // The record starts zeroed, which the |= operations on modes below depend on.
    auto *atm = static_cast<ZVI_atm_record *>(calloc(1, sizeof(ZVI_atm_record)));
    if (!atm)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    atm->hier_mode = 0;
    atm->ctd_bus = ZVI_MemoryBusOfVirtualBus(map, ZVI_ATM_CTD_VBUS);
    ZVI_SrtsDevicesInit(atm);
    atm->pm_entries = config->pm_entries;
    atm->extra_ctds = config->extra_ctds;
    atm->mq_ubr_plus = 0;
    atm->ebm_groups = 0;
    /* The policer and AAL2 modules take their values from here when they start. */
    atm->policer_limit[0] = config->policer_limit_1;
    atm->policer_limit[1] = config->policer_limit_2;
    atm->aal2_word[0] = config->aal2_word_0;
    atm->aal2_word[1] = config->aal2_word_1;
    atm->aal2_cid_range = config->aal2_cid_range;
    atm->aal2_byte = config->aal2_byte;

    /* The sub-module records hang on the ATM record, in the chip's host
       arrays: a failed step gives them back with the record, and the chip is
       left without an ATM module. */
    auto fail = [&](ZV_status status) {
        free_arrays(chip);
        free(atm);
        return status;
    };
    if (ZV_status s = ZVI_SysAtmPolicerInit(chip, atm, config); ZV_ERROR_P(s))
        return fail(s);
    if (ZV_status s = ZVI_SysAal2Init(chip, atm, map, config); ZV_ERROR_P(s))
        return fail(s);
    // All three timeout modes switch on receive timestamps. Timer and calendar also need a
    // firmware feature and fail without it; the host mode needs none.
    switch (config->timeout_mode) {
    case ZV_ATM_TIMEOUT_TIMER:
        if (!has_feature(chip, kFeatureTimeoutTimer))
            return fail(ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE));
        atm->modes |= ZVI_ATM_MODE_RX_TIMESTAMP | ZVI_ATM_MODE_TIMEOUT_TIMER;
        break;
    case ZV_ATM_TIMEOUT_HOST:
        atm->modes |= ZVI_ATM_MODE_RX_TIMESTAMP;
        break;
    case ZV_ATM_TIMEOUT_CALENDAR:
        if (!has_feature(chip, kFeatureTimeoutCalendar))
            return fail(ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE));
        atm->modes |= ZVI_ATM_MODE_RX_TIMESTAMP | ZVI_ATM_MODE_TIMEOUT_CALENDAR;
        break;
    default: /* none, and any other value */
        break;
    }
    // Statistics in both directions and the extended header are on by default.
    // ZVI_FeatureInitAtmModes can replace these choices afterwards.
    atm->modes |= ZVI_ATM_MODE_RX_STATS | ZVI_ATM_MODE_TX_STATS | ZVI_ATM_MODE_EXT_HEADER;
    // ABR is mode bit 1, the same position its byte has in ZVI_FeatureInitAtmModes.
    atm->modes |= (ZV_U32)(config->abr & 1u) << 1;
    if (config->hier_groups > ZV_ATM_MAX_HIER_GROUPS)
        return fail(ZVI_ERROR(ZV_ERR_INSUFFICIENT_HIER_GROUPS_AVAILABLE));
    atm->hier_groups = config->hier_groups;
    if (ZV_status s = ZVI_SysOamFmInit(chip, atm); ZV_ERROR_P(s))
        return fail(s);
    c.install<zvi::slot::Atm>(atm);
    g_owned[chip] = atm;
    return ZV_OK;
}

// Gives back the chip's host arrays and the record made by ZVI_SysAtmInit. The arrays go even when
// this module owns no record, because the commit may have made them for someone else's. Calling it
// twice is harmless.
void ZVI_SysAtmRelease(ZV_U32 chip)
{
    if (chip >= kChips)
        return;
    free_arrays(chip);
    ZVI_atm_record *atm = g_owned[chip];
    if (!atm)
        return;
    g_owned[chip] = nullptr;
    // The registry slot is cleared only if it still holds this record; one installed in its place
    // stays.
    if (const zvi::ChipContext c = zvi::ChipContext::of(chip); c && c.find<zvi::slot::Atm>() == atm)
        c.install<zvi::slot::Atm>(nullptr);
    free(atm);
}

// Returns zeroed memory that is listed under the chip and freed at release at the latest. The
// result is null for a chip out of range or when memory runs out.
void *ZVI_AtmHostAlloc(ZV_U32 chip, size_t count, size_t size)
{
    if (chip >= kChips)
        return nullptr;
    void *p = calloc(count, size);
    if (p) {
        try {
            g_arrays[chip].push_back(p);
        } catch (...) {
            // An array that cannot be listed would never be found at release, so it is freed at
            // once. Catching here also keeps the exception from leaving a C function.
            free(p);
            return nullptr;
        }
    }
    return p;
}

// Frees an array early. Only a pointer found in the chip's list is freed; null, an unknown pointer
// or another chip's array is ignored.
void ZVI_AtmHostFree(ZV_U32 chip, void *p)
{
    if (!p || chip >= kChips)
        return;
    auto &v = g_arrays[chip];
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == p) {
            v.erase(it);
            free(p);
            return;
        }
}

// Takes over an array allocated elsewhere, which must come from malloc or calloc since it ends in
// free(). Ownership passes even on failure: the array is then already freed and the caller must
// not touch it. Null is accepted and nothing is listed.
ZV_status ZVI_AtmHostAdopt(ZV_U32 chip, void *p)
{
    if (!p)
        return ZV_OK;
    if (chip >= kChips) {
        free(p);
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    try {
        g_arrays[chip].push_back(p);
    } catch (...) {
        free(p);
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    return ZV_OK;
}

ZV_status ZVI_FeatureInitAtmModes(ZV_U32 chip, ZV_U32 type, void *record)
{
    (void)type;
    ZVI_atm_record *atm = nullptr;
    if (ZV_status s = feature_record(chip, record, &atm); ZV_ERROR_P(s))
        return s;
    const auto *r = static_cast<const ZV_feature_atm_modes *>(record);
    // The order matters, as byte n becomes mode bit n. The bytes 1, 0, 1, 1, 0 give 1 + 4 + 8 =
    // 13.
    const ZV_U8 bytes[] = {r->rx_timestamps, r->abr, r->rx_statistics, r->tx_statistics, r->extended_header};
    ZV_U32 bits = 0;
    for (ZV_U32 n = 0; n < 5; n++) {
        /* a byte above 1 would reach a neighbouring mode bit */
        if (bytes[n] > 1)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        bits |= (ZV_U32)bytes[n] << n;
    }
    // Written only after all five bytes have passed, so a refused record changes nothing. Bits
    // outside the feature mask, such as one set by system init, are kept.
    atm->modes = (atm->modes & ~ZVI_ATM_MODE_FEATURE_BITS) | bits;
    return ZV_OK;
}

ZV_status ZVI_FeatureInitAtmLimits(ZV_U32 chip, ZV_U32 type, void *record)
{
    (void)type;
    ZVI_atm_record *atm = nullptr;
    if (ZV_status s = feature_record(chip, record, &atm); ZV_ERROR_P(s))
        return s;
    const auto *r = static_cast<const ZV_feature_atm_limits *>(record);
    /* Unlike system init, any group count is taken: the commit's TPT
       reservation refuses one the chip cannot hold. */
    atm->pm_entries = r->pm_entries;
    atm->extra_ctds = r->extra_ctds;
    atm->hier_groups = r->hier_groups;
    atm->policer_limit[0] = (ZV_U16)r->policer_limit_1;
    atm->policer_limit[1] = (ZV_U16)r->policer_limit_2;
    return ZV_OK;
}

ZV_status ZVI_FeatureInitMqUbrPlus(ZV_U32 chip, ZV_U32 type, void *record)
{
    (void)type;
    ZVI_atm_record *atm = nullptr;
    if (ZV_status s = feature_record(chip, record, &atm); ZV_ERROR_P(s))
        return s;
    // Overrides the 0 set at system init.
    atm->mq_ubr_plus = static_cast<const ZV_feature_mq_ubrplus *>(record)->count;
    return ZV_OK;
}

ZV_status ZVI_FeatureInitAtmHierShapingMode(ZV_U32 chip, ZV_U32 type, void *record)
{
    (void)type;
    ZVI_atm_record *atm = nullptr;
    if (ZV_status s = feature_record(chip, record, &atm); ZV_ERROR_P(s))
        return s;
    const ZV_U8 mode = static_cast<const ZV_feature_atm_hier_shaping_mode *>(record)->mode;
    // Only 0 and 1 are accepted, the two values ZVI_AtmHierModeCheck compares with. A device that
    // needs the other mode is refused there.
    if (mode > 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    atm->hier_mode = mode;
    return ZV_OK;
}

// Switches an ATM device to multi-priority operation. The record argument is unused; the handle
// alone names the device.
ZV_status ZVI_FeatureInitAtmEnhancedQoS(ZV_U32 handle, ZV_U32 type, void *record)
{
    (void)type, (void)record;
    /* The firmware of the handle's chip is asked first (a chip that does not
       exist offers nothing); then the handle. */
    const ZV_U32 chip = zvi::handle_chip(handle);
    if (!has_feature(chip, kFeatureEnhancedQos))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const ZV_U32 cls = zvi::handle_class(handle);
    if (cls != ZVI_HANDLE_DEVICE && cls != ZVI_HANDLE_DEVICE_ALLOC)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const ZV_U32 subtype = zvi::handle_subtype(handle);
    if (subtype < kDeviceSubtypeAtmFirst || subtype > kDeviceSubtypeAtmLast)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    ZVI_device_record *head = zvi::find<zvi::slot::Device>(chip, zvi::handle_index(handle));
    if (!head)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!ZVI_AtmDeviceType(head->type))
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    /* A device of a per-PHY port (kinds 13, 14) stands for the ATM device
       of its PHY; any other ATM device is its own. */
    ZVI_atm_device *device = zvi::device_record<ZVI_atm_device>(head);
    switch (device->kind) {
    case 0:
        break;
    case kDeviceKindPerPhyFirst:
    case kDeviceKindPerPhyLast:
        device = device->atm_device;
        if (!device)
            return ZVI_ERROR(ZV_ERR_DEVICE);
        break;
    default:
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    }
    // The test is made on the resolved device, so a second call through a per-PHY device on the
    // same ATM device is refused as well. This also keeps eqos_blocks at one count per successful
    // switch.
    if (device->packet_shaping || device->multi_priority_ftd == 1)
        return ZVI_ERROR(ZV_ERR_FEATURE_ALREADY_INITIALIZED);
    device->multi_priority_ftd = 1;
    // The map starts empty; ZVI_Aal5CreateTcpt later tests the bit of a channel's queue in it.
    device->priority_map = 0;
    if (ZVI_packet_global *g = zvi::find<zvi::slot::PacketGlobal>(chip))
        g->eqos_blocks++;
    return ZV_OK;
}

void ZVI_SetAtmLimits(ZV_U16 *port_limits, const ZV_port_atm_limits *config)
{
    if (!port_limits || !config)
        return;
    // Limits are only ever raised: a port limit of 8 stays 8 against a configured 5 and becomes 12
    // against 12. Repeated calls therefore leave the highest value seen for each of the twelve
    // entries.
    for (ZV_U32 i = 0; i < 12; i++)
        if (config->limit[i] > port_limits[i])
            port_limits[i] = config->limit[i];
}

// Checks that a device's hierarchical shaping mode fits the chip: first against the module's
// hier_mode, then against the firmware feature. Other shaping modes pass without atm being looked
// at, so it may be null for them.
ZV_status ZVI_AtmHierModeCheck(ZV_U32 chip, const ZVI_atm_record *atm, ZV_U32 device_mode)
{
    ZV_U32 module_mode = 0, feature = 0;
    switch (device_mode) {
    case ZVI_ATM_SHAPING_ASU_HIER:
        module_mode = 0, feature = kFeatureAsuHier;
        break;
    case ZVI_ATM_SHAPING_VC_GROUP:
        module_mode = 1, feature = kFeatureVcGroups;
        break;
    default:
        return ZV_OK;
    }
    if (!atm || atm->hier_mode != module_mode)
        return ZVI_ERROR(ZV_ERR_INCOMPATIBLE_HIER_SHAPING_MODE);
    if (!has_feature(chip, feature))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    return ZV_OK;
}

// Threads the caller's node array into a free list in ascending order. The array must hold count
// nodes and outlive the list, which only points into it. With a count of 0 the list is empty.
// list->count is not set here.
void ZVI_CtdInitialize(ZVI_atm_desc_list *list, ZV_U32 first, ZVI_atm_desc_node *nodes, uintptr_t host_offset,
                       ZV_U32 size, ZV_U32 count)
{
    list->host_offset = host_offset;
    list->head = count ? nodes : nullptr;
    for (ZV_U32 i = 0; i < count; i++) {
        // Node i stands for the descriptor at first + i * size: first 0x100, size 32 and count 3
        // give 0x100, 0x120 and 0x140.
        nodes[i].offset = first + i * size;
        nodes[i].next = i + 1 < count ? &nodes[i + 1] : nullptr;
    }
}

void ZVI_QtdInitialize(ZVI_atm_desc_list *list, ZV_U32 first, ZVI_atm_desc_node *nodes, uintptr_t host_offset,
                       ZV_U32 part_size, ZV_U32 count)
{
    // Each descriptor spans eight parts, so a part_size of 16 spaces them 128 bytes apart.
    ZVI_CtdInitialize(list, first, nodes, host_offset, 8u * part_size, count);
    // This is the total number made; ZVI_AtmDescPop and ZVI_AtmDescPush do not adjust it.
    list->count = count;
}

// Takes the first free node, or returns null when the list is empty or null. The link is cleared
// so that the node no longer leads into the list.
ZVI_atm_desc_node *ZVI_AtmDescPop(ZVI_atm_desc_list *list)
{
    ZVI_atm_desc_node *node = list ? list->head : nullptr;
    if (node) {
        list->head = node->next;
        node->next = nullptr;
    }
    return node;
}

// Returns a node to the front, so the last one pushed is the next one popped. The node must not be
// in the list already, or the links would form a loop.
void ZVI_AtmDescPush(ZVI_atm_desc_list *list, ZVI_atm_desc_node *node)
{
    if (!list || !node)
        return;
    node->next = list->head;
    list->head = node;
}

void ZVI_SrtsDevicesInit(ZVI_atm_record *atm)
{
    if (!atm)
        return;
    // Clears the committed mark together with the values, so no entry appears committed before it
    // is set up.
    for (ZVI_atm_srts &s : atm->srts) {
        s.committed = 0;
        memset(s.value, 0, sizeof s.value);
    }
}

} // extern "C"
