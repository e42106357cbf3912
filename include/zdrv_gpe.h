/*
 * The generic processing engine (GPE): application code sections (PECS)
 * loaded into the engines' code memory behind the firmware image, each with
 * a host-side service function that turns the application's parameters
 * into the bytes the code reads, and the PECS' global-information records.
 *
 * The application starts the module between ZV_DriverInit and ZV_SysCommit:
 *
 *     ZV_module_gpe_init m = {4, 8};
 *     ZV_ModuleInit(chip_word, ZVI_GpeModuleInit, &m);
 *
 * PECS can be created from then on; global information needs the commit
 * (which lays out its chip array). There is no delete.
 *
 * Every call takes the registry lock for its length.
 */
#ifndef ZDRV_GPE_H
#define ZDRV_GPE_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_GPE_MAX_PECS 50u
#define ZV_GPE_MAX_GLOBAL_INFO 254u
#define ZV_GPE_GLOBAL_INFO_BYTES 56u
#define ZV_GPE_PECS_NAME 29u

typedef struct ZV_module_gpe_init {
    ZV_U16 max_pecs;          /* at most 50 */
    ZV_U16 max_global_info;   /* at most 254 */
} ZV_module_gpe_init;

/* Service-function operations. */
#define ZV_PECS_OP_FLOW_INFO 0u     /* per-flow information -> bytes */
#define ZV_PECS_OP_GLOBAL_INFO 1u   /* global-information parameters -> bytes */
#define ZV_PECS_OP_HAS_GLOBAL 4u    /* first byte of the output: non-zero when the PECS has global information */

/* What operations 0 and 1 answer: the converted bytes and their count. */
typedef struct ZV_pecs_converted {
    const ZV_U8 *bytes;
    ZV_U32 length;
} ZV_pecs_converted;

/* The application's service function: 0 on success. */
typedef ZV_U32 (*ZV_pecs_service)(ZV_U32 operation, void *input, void *output);

/* A PECS image: its code section and relocations in the firmware-image
   section form, and its name. */
typedef struct ZV_pecs_image_info {
    ZV_U32 *section;          /* { load address, n, n code words } */
    ZV_U32 *relocations;      /* { count, entry offset in the section, count x { offset, type, addend } } */
    ZV_U32 reserved;
    const char *name;         /* up to 29 characters kept */
} ZV_pecs_image_info;

typedef struct ZV_gpe_pecs {
    ZV_pecs_image_info *image;
    ZV_pecs_service service;
} ZV_gpe_pecs;

#define ZV_GPE_GLOBAL_INFO_MODIFY 0x2u /* the one command flag of a modify */

/* The init function handed to ZV_ModuleInit.
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_CONFIG without a configuration
   @return ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED for a second init
   @return ZV_ERR_GPE_INIT_ILLEGAL_NUM_OF_PECS above 50 PECS
   @return ZV_ERR_GPE_INIT_ILLEGAL_NUM_OF_PECS_GLOBAL_INFO above 254 records
   @return ZV_ERR_GPE_MODULE_ALLOCATION when host memory is short
   A refused init installs nothing. */
ZV_status ZVI_GpeModuleInit(ZV_U32 chip_word, void *configuration);

/* Loads the PECS code behind the code already loaded.
   @return the PECS handle 0xC0100000 | chip << 18 | index (from 1)
   @return ZV_ERR_ZELVANE, ZV_ERR_GPE_MODULE_NOT_INITIALIZED
   @return ZV_ERR_GPE_PECS_OBJ_TYPE_NOT_SUPPORTED for an object type other than 0
   @return ZV_ERR_PECS_SERVICE_FUNCTION_NOT_EXIST / ZV_ERR_PECS_IMAGE_NOT_EXIST
           without image information / without a code section
   @return ZV_ERR_GPE_NUM_OF_PECS_EXCEEDED when every PECS is taken (nothing loaded)
   @return ZV_ERR_PECS_SECTION_MEMORY_EXCEED when the code would pass the last
           usable code word
   @return the code load's failure (the PECS index is given back) */
ZV_handle ZV_GpePecsCreate(ZV_U32 chip, ZV_U32 object_type, const ZV_gpe_pecs *pecs);

/* A global-information record of a PECS from `parameters` (service operation 1).
   @return the handle 0xC0200000 | chip << 18 | index (from 1)
   @return ZV_ERR_GPE_PECS_INVALID_HANDLE for a handle that names no PECS
   @return ZV_ERR_PECS_GLOBAL_INFO_NOT_SUPPORTED when the PECS has none
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_GPE_NUM_OF_PECS_GLOBAL_INFO_EXCEEDED when every record is taken
   @return ZV_ERR_GPE_PECS_GLOBAL_INFO_TYPE_NOT_SUPPORTED for a type other than 0
   @return ZV_ERR_PECS_GLOBAL_INFO_CONVERT_ERR / ZV_ERR_PECS_GLOBAL_INFO_INVALID_SIZE
           when the conversion fails or gives more than 56 bytes
   A refused create takes no record. */
ZV_handle ZV_GpePecsGlobalInfoCreate(ZV_handle pecs, ZV_U32 type, void *parameters);

/* Rewrites a record's bytes under its update mark.
   @return ZV_ERR_HANDLE for a handle that names no record
   @return ZV_ERR_PECS_GLOBAl_INFO_MODIFY_ILLEGAL_COMMAND without ZV_GPE_GLOBAL_INFO_MODIFY
   @return the conversion's refusals, as the create */
ZV_status ZV_GpePecsGlobalInfoModify(ZV_handle global_info, ZV_U32 flags, void *parameters);

#ifdef __cplusplus
}
#endif

#endif
