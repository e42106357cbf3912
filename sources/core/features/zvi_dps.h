/*
 * Firmware image registration and feature checks.
 *
 * At ZV_SysInit every engine group that the chip has gets the image and
 * program-counter table that it runs (ZVI_DpsFeatures): a record in resource
 * entry 47 + group with a copy of the table, a reference to the image, the
 * group's TRS mask and a copy of the image's feature bitmap. The rest of the
 * driver then asks whether the firmware offers a feature
 * (ZVI_DpsFeatureCheckStatus) and for entry points (ZVI_DpsEntryPoint).
 *
 * Invariants:
 *  1. A record in entry 47 + g is complete once its state word is 1: table
 *     copy, image, TRS mask, and (after interrogation) an 8-word bitmap.
 *  2. Until group 0 of a chip is registered every feature check on that chip
 *     answers 0; feature numbers above 255 are never offered.
 *  3. The image is read only through its framing, within the code-memory
 *     size (capability 27); an image with no section at address 0 has
 *     version 0xFFFFFFFF and offers no feature.
 *  4. ZV_Identity is written only at indices 0-7 of its sets.
 *
 * All functions run under the registry lock of the public call that leads
 * here; none takes it.
 */
#ifndef ZVI_DPS_H
#define ZVI_DPS_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DPS_GROUPS 4u              /* engine groups a chip can have */
#define ZVI_DPS_FEATURE_WORDS 8u       /* 256 feature bits */
#define ZVI_DPS_VERSION_NONE 0xFFFFFFFFu
#define ZVI_DPS_VERSION_STAMP 0x05BC0000u /* the driver's build (1468) in the upper half */
#define ZVI_DPS_PC_END 0xFFFFu

/* The firmware an engine group runs (resource entry 47 + group). */
typedef struct ZVI_firmware_image_record {
    ZV_U32 trs_mask;          /* the group's TRSs in a 32-bit mask word */
    ZV_U32 pc_count;          /* entries before the 0xFFFF terminator */
    ZV_U16 *pc_table;         /* the group's own copy of the program-counter table */
    ZV_U8 *image;             /* the application's image, borrowed: big-endian words */
    ZV_U32 bitmap_words;      /* 8 */
    ZV_U32 *feature_bitmap;   /* the group's own copy, host order */
    ZV_U32 image_length;      /* words before the end marker, set by the firmware load */
} ZVI_firmware_image_record;

/* Registers the image of every engine group of chip (once per chip, from
   ZV_SysInit, after the capability record is filled). images[s] and
   pc_tables[s] are image s and its table; bit g of mask selects image 1 for
   group g on chips with 3 or more groups (with fewer, group g runs image g).
   @return ZV_ERR_ZDRV when a group's engine flag (capability 32) cannot be
           read, or the registry is missing
   @return ZV_ERR_DPS_IMAGE_MISSING when a present group has no image or table
   @return ZV_ERR_RESOURCE_ALLOCATION when a record, table copy or bitmap
           cannot be allocated
   Groups registered before a failure stay installed. */
ZV_status ZVI_DpsFeatures(ZV_U32 chip, ZV_U16 *const pc_tables[2], ZV_U8 *const images[2], ZV_U32 mask);

/* 1 when every engine group consulted offers feature (0-255), else 0.
   kind 6 consults the groups whose TRS mask meets mask; kinds 0-5 the groups
   whose default TRS mask meets their TRS mask (groups 0 and 2); kind 7 and
   above answers 0 once a group is registered. Never raises an error. */
ZV_U32 ZVI_DpsFeatureCheckStatus(ZV_U32 chip, ZV_U32 kind, ZV_U32 mask, ZV_U32 feature);

/* The entry point of id in group's firmware.
   @return ZV_ERR_ZELHIVE_UNAVAILABLE for group 4 or above, or a group without
           registered firmware
   @return ZV_ERR_PC_UNAVAILABLE when id is beyond the table or its entry is 0 */
ZV_status ZVI_DpsEntryPoint(ZV_U32 chip, ZV_U32 group, ZV_U32 id, ZV_U32 *pc);

/* Frees the records of chip's engine groups and empties their entries (driver
   release). */
void ZVI_DpsRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
