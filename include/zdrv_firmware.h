/*
 * Firmware identity and the stand-in firmware of the test programs.
 *
 * The application hands the driver, in ZV_context, two firmware images (byte
 * arrays of big-endian 32-bit words in sections {load address, word count,
 * words} ended by a header with word count 0) and two program-counter tables
 * (arrays of u16 entry points ended by 0xFFFF). The driver copies the tables
 * at ZV_SysInit, keeps a reference to the images until ZV_SysCommit has
 * loaded them, and stamps its build number into the upper half of each
 * image's first data word: images must be writable.
 */
#ifndef ZDRV_FIRMWARE_H
#define ZDRV_FIRMWARE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The driver's build number, stamped into the upper half of the version word
   of every registered image. */
#define ZV_DRIVER_BUILD 1468u

#define ZV_IDENTITY_DPS_VERSIONS 8u     /* entries per set: 2 x chip + engine group */
#define ZV_IDENTITY_TEXT_SIZE 32u       /* bytes of each firmware-version text */

/* The driver's identity. The firmware-version texts ("%8.8x" of the version
   word) of engine group g of chip c are at entry 2 x c + g of both sets once
   the chip's firmware is registered; indices of 8 and above are not kept. */
typedef struct ZV_Identification {
    const char *zdrv_version;                           /* "ZDRV <version> build <build>" */
    const char *build_time;                             /* "Mmm dd yyyy hh:mm:ss": the sources' date */
    const char *tag;                                    /* "untagged" */
    char *dps_version[ZV_IDENTITY_DPS_VERSIONS];        /* written when the version is read */
    char *dps_feature_version[ZV_IDENTITY_DPS_VERSIONS]; /* written once the feature bitmap is kept */
} ZV_Identification;

extern ZV_Identification ZV_Identity;

/* The stand-in firmware linked by the test programs (sim/firmware): one
   section at address 0 offering every feature, and entry points for ids
   0-122. The same pair serves both image slots of ZV_context. */
#define DPS_PROGRAM_IMAGE_BYTES 1064u
#define DPS_PC_TABLE_ENTRIES 124u       /* 123 entry points and the 0xFFFF terminator */

extern ZV_U8 dps_ProgramImage[DPS_PROGRAM_IMAGE_BYTES];
extern ZV_U16 dps_PC_Table_Init[DPS_PC_TABLE_ENTRIES];

/* ZV_FeatureInit type 32: TRS parameter propagation. The firmware then keeps
   one word per TRS in a table the driver lays out at ZV_SysCommit. */
typedef struct ZV_feature_parameters_propagation {
    ZV_U32 mode; /* 0 off, 1 on (needs firmware feature 224; not in SED mode) */
} ZV_feature_parameters_propagation;

#ifdef __cplusplus
}
#endif

#endif
