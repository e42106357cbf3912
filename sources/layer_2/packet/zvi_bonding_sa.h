/*
 * Operation records of link aggregation (resource entry 45) and EFM bonding
 * over Ethernet (entry 46) as the serial arbiter uses them: the number of
 * groups and each group's device record, which gets one CFU transmit entry
 * at system commit. Neither module is built; without its record the serial
 * arbiter skips it.
 */
#ifndef ZVI_BONDING_SA_H
#define ZVI_BONDING_SA_H

#include "core/zvi_device.h"
#include "core/zvi_registry.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both records start with the operation slots that the system commit and the
   resource allocation call by number; the serial arbiter's operations follow. */
typedef struct ZVI_link_aggregation_functions {
    ZV_status (*slot[2])(ZV_U32 chip); /* slot 1 commit */
    ZV_U32 (*group_count)(const struct ZVI_link_aggregation_functions *record);
    ZVI_device_record *(*device_of_group)(ZV_U32 chip, ZV_U32 group, ZVI_registry *registry);
} ZVI_link_aggregation_functions;

typedef struct ZVI_EfmBondingEnetFunctions {
    ZV_status (*slot[5])(ZV_U32 chip); /* slot 1 commit; 2-4 receive FIFOs and TGUs */
    ZV_U32 (*group_count)(const struct ZVI_EfmBondingEnetFunctions *record);
    ZVI_device_record *(*device_of_group)(ZV_U32 chip, ZV_U32 group, ZVI_registry *registry);
} ZVI_EfmBondingEnetFunctions;

#ifdef __cplusplus
}
#endif

#endif
