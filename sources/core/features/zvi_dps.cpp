#define ZVI_SOURCE "../sources/core/features/zvi_dps"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/zvi_capability.h"
#include "core/features/zvi_dps_image.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "zdrv_firmware.h"
#include "zdrv_version.h"
#include "zvi_build_date.h"

namespace dps = zvi::dps;

/* ---- the driver's identity ---------------------------------------------- */

namespace {

constexpr ZV_U32 kFeatureCount = 32 * ZVI_DPS_FEATURE_WORDS;

char identity_text[2][ZV_IDENTITY_DPS_VERSIONS][ZV_IDENTITY_TEXT_SIZE];

} // namespace

#define ZVI_IDENTITY_SET(s)                                                                        \
    {                                                                                              \
        identity_text[s][0], identity_text[s][1], identity_text[s][2], identity_text[s][3],       \
            identity_text[s][4], identity_text[s][5], identity_text[s][6], identity_text[s][7]     \
    }

/* The same driver sources give the same identity: the build date and time
   are the sources' own (the last commit's, or SOURCE_DATE_EPOCH), so that two
   builds of one version are the same bytes. */
ZV_Identification ZV_Identity = {
    "ZDRV " ZV_VERSION_TEXT " build 1468",
    ZVI_BUILD_DATE " " ZVI_BUILD_TIME,
    "untagged",
    ZVI_IDENTITY_SET(0),
    ZVI_IDENTITY_SET(1),
};

static_assert(ZV_DRIVER_BUILD << 16 == ZVI_DPS_VERSION_STAMP);

namespace {

/* Identity entry of group g of chip c; entries past the set are not kept. */
void identity_write(char *const set[ZV_IDENTITY_DPS_VERSIONS], ZV_U32 chip, ZV_U32 group, ZV_U32 version)
{
    ZV_U32 index = 2 * chip + group;
    if (index >= ZV_IDENTITY_DPS_VERSIONS)
        return;
    std::snprintf(set[index], ZV_IDENTITY_TEXT_SIZE, "%8.8x", static_cast<unsigned>(version));
}

/* Entry 47 + group of chip, or NULL (no registry, bad chip or group). */
ZVI_registry_resource_entry *entry_of(ZV_U32 chip, ZV_U32 group)
{
    if (group >= ZVI_DPS_GROUPS)
        return nullptr;
    return ZVI_RegistryResourceEntryGet(chip, ZVI_RES_ZELHIVE_FIRST + group);
}

ZVI_firmware_image_record *record_of(ZV_U32 chip, ZV_U32 group) { return zvi::find<zvi::slot::Zelhive>(chip, group); }

/* Default TRS mask of group g relative to the group (0xFFFF when the group has
   engines), as the serial arbiter keeps it. */
ZV_U32 default_group_mask(const ZVI_trs_allocation *allocation, ZV_U32 group)
{
    ZV_U16 masks[ZVI_DPS_GROUPS];
    ZVI_TrsAllocationMasksGet(allocation, ZVI_TRS_WORD_DEFAULT_MASK, masks);
    return masks[group];
}

void record_free(ZVI_firmware_image_record *record)
{
    if (record == nullptr)
        return;
    std::free(record->pc_table);
    std::free(record->feature_bitmap);
    std::free(record);
}

} // namespace

extern "C" {

/* ---- registration -------------------------------------------------------- */

/* Installs group's record: a copy of its program-counter table and a reference
   to its image. A record left by an earlier, failed system init is replaced. */
static ZV_status ZVI_DpsRegister(ZV_U32 chip, ZV_U32 group, const ZV_U16 *table, ZV_U8 *image)
{
    if (group >= ZVI_DPS_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    ZVI_registry_resource_entry *entry = entry_of(chip, group);
    if (entry == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    auto *record = static_cast<ZVI_firmware_image_record *>(ZVI_dirty_malloc(sizeof(ZVI_firmware_image_record)));
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);

    ZV_U32 count = 0;
    while (table[count] != ZVI_DPS_PC_END)
        ++count;
    /* At least one slot, so that an empty table is not taken for a failure. */
    auto *copy = static_cast<ZV_U16 *>(ZVI_dirty_malloc(sizeof(ZV_U16) * (count ? count : 1)));
    if (copy == nullptr) {
        std::free(record);
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    }
    std::memcpy(copy, table, sizeof(ZV_U16) * count);

    record->pc_table = copy;
    record->pc_count = count;
    record->image = image;
    record->bitmap_words = 0;
    record->feature_bitmap = nullptr;
    record->image_length = 0;
    record->trs_mask = ZVI_ZelhiveTrsMask(group);

    record_free(zvi::entry_record<zvi::slot::Zelhive>(entry));
    entry->object = record;
    entry->state = 1;
    return ZV_OK;
}

/* Reads the version word and the feature bitmap of group's image, walking at
   most code_memory data words, into its record and ZV_Identity. An image
   without a section at address 0 in that reach has version 0xFFFFFFFF and
   offers no feature; a section at address 0 shorter than the identity block
   gives the bitmap words it holds and 0 for the rest. */
static ZV_status ZVI_DpsInterrogate(ZV_U32 chip, ZV_U32 group, ZV_U32 code_memory)
{
    ZVI_firmware_image_record *record = record_of(chip, group);
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    ZV_U32 version = ZVI_DPS_VERSION_NONE;
    ZV_U32 bitmap[ZVI_DPS_FEATURE_WORDS] = {};
    dps::walk(record->image, code_memory, [&](const dps::Section &s) {
        if (s.address != 0)
            return true;
        version = dps::word(record->image, s.data(0));
        for (ZV_U32 w = 0; w < ZVI_DPS_FEATURE_WORDS && 1 + w < s.count; ++w)
            bitmap[w] = dps::word(record->image, s.data(1 + w));
        return false;
    });

    identity_write(ZV_Identity.dps_version, chip, group, version);

    auto *copy = static_cast<ZV_U32 *>(ZVI_dirty_malloc(sizeof bitmap));
    if (copy == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memcpy(copy, bitmap, sizeof bitmap);
    std::free(record->feature_bitmap);
    record->feature_bitmap = copy;
    record->bitmap_words = ZVI_DPS_FEATURE_WORDS;

    identity_write(ZV_Identity.dps_feature_version, chip, group, version);
    return ZV_OK;
}

/* Stamps the driver's build into the upper half of the first data word of the
   image's first section (the version word when that section is loaded at
   address 0). An image that is only an end marker, or whose first section
   does not fit in code memory, is left alone. */
static void dps_stamp(ZV_U8 *image, ZV_U32 code_memory)
{
    dps::walk(image, code_memory, [&](const dps::Section &s) {
        ZV_U32 first = dps::word(image, s.data(0));
        dps::set_word(image, s.data(0), ZVI_DPS_VERSION_STAMP | (first & 0xFFFF));
        return false;
    });
}

ZV_status ZVI_DpsFeatures(ZV_U32 chip, ZV_U16 *const pc_tables[2], ZV_U8 *const images[2], ZV_U32 mask)
{
    ZV_U16 groups = 0;
    ZV_status status = ZVI_Limits(chip, ZVI_LIMIT_ZELHIVES, &groups);
    if (ZV_ERROR_P(status))
        return status;
    if (groups == 0)
        return ZV_OK;
    /* With one or two groups, group g runs image g. */
    mask = groups < 3 ? 2 : (mask & 0xFFFF);

    for (ZV_U32 g = 0; g < groups; ++g) {
        ZV_U32 present = 0;
        if (ZV_ERROR_P(ZVI_CapabilityReadIndexed(chip, ZVI_CAP_ZELCORE_AVAILABLE, g * ZVI_NumZelcoresPerZelhive(),
                                                 &present)))
            return ZVI_ERROR(ZV_ERR_ZDRV);

        ZV_U32 s = (mask >> g) & 1;
        ZV_U8 *image = images[s];
        const ZV_U16 *table = pc_tables[s];
        if (image == nullptr || table == nullptr) {
            if (present)
                return ZVI_ERROR(ZV_ERR_DPS_IMAGE_MISSING);
            continue;
        }
        if (!present)
            continue;

        status = ZVI_DpsRegister(chip, g, table, image);
        if (ZV_ERROR_P(status))
            return status;
        ZV_U32 code_memory = 0;
        status = ZVI_CapabilityRead(chip, ZVI_CAP_RAM_LIMIT, &code_memory);
        if (ZV_ERROR_P(status))
            return status;
        dps_stamp(image, code_memory);
        status = ZVI_DpsInterrogate(chip, g, code_memory);
        if (ZV_ERROR_P(status))
            return status;
    }
    return ZV_OK;
}

/* ---- questions ------------------------------------------------------------ */

ZV_U32 ZVI_DpsFeatureCheckStatus(ZV_U32 chip, ZV_U32 kind, ZV_U32 mask, ZV_U32 feature)
{
    if (feature >= kFeatureCount)
        return 0;

    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || c.entry(ZVI_RES_ZELHIVE_FIRST).state != 1)
        return 0;

    const ZVI_trs_allocation *allocation = c.find<zvi::slot::TrsAllocation>();
    if (allocation == nullptr)
        return 0;

    ZV_U16 groups = 0;
    if (ZV_ERROR_P(ZVI_Limits(chip, ZVI_LIMIT_ZELHIVES, &groups)))
        return 0;

    for (ZV_U32 g = 0; g < groups && g < ZVI_DPS_GROUPS; ++g) {
        const ZVI_firmware_image_record *record = c.find<zvi::slot::Zelhive>(g);
        if (record == nullptr)
            continue;
        if (kind > 6)
            return 0;
        ZV_U32 m = kind == 6 ? mask : default_group_mask(allocation, g);
        if ((m & record->trs_mask) == 0)
            continue;
        if (record->feature_bitmap == nullptr || record->bitmap_words <= feature / 32 ||
            (record->feature_bitmap[feature / 32] & (1u << (feature % 32))) == 0)
            return 0;
    }
    return 1;
}

ZV_status ZVI_DpsEntryPoint(ZV_U32 chip, ZV_U32 group, ZV_U32 id, ZV_U32 *pc)
{
    if (group >= ZVI_DPS_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZELHIVE_UNAVAILABLE);
    const ZVI_firmware_image_record *record = record_of(chip, group);
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_ZELHIVE_UNAVAILABLE);
    if (id >= record->pc_count || record->pc_table[id] == 0)
        return ZVI_ERROR(ZV_ERR_PC_UNAVAILABLE);
    *pc = record->pc_table[id];
    return ZV_OK;
}

void ZVI_DpsRelease(ZV_U32 chip)
{
    for (ZV_U32 g = 0; g < ZVI_DPS_GROUPS; ++g) {
        ZVI_registry_resource_entry *entry = entry_of(chip, g);
        if (entry == nullptr)
            continue;
        record_free(zvi::entry_record<zvi::slot::Zelhive>(entry));
        entry->object = nullptr;
        entry->state = 0;
    }
}

} // extern "C"
