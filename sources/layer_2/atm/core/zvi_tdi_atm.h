/*
 * ATM devices of TDM lines (types 0 and 6): their record and family (see
 * zvi_tdi_atm.cpp).
 */
#ifndef ZVI_TDI_ATM_H
#define ZVI_TDI_ATM_H

#include <stddef.h>

#include "core/zvi_family.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_tdi_atm_device {
    ZVI_atm_device atm;   /* index and port_index: the line; next: the pre-allocated records */
    ZV_U8 placeholder;    /* 1: the slot's record stands for no device yet */
    ZV_U8 iw_bkgnd;       /* the port's (0 for IMA links) */
    ZV_U8 atm_lookup;     /* the three lookup flags of the lookup mode */
    ZV_U8 hash_uni;
    ZV_U8 alt_entry;      /* 1: the firmware's alternative receive entry point */
    ZV_U8 epse;
    ZV_U8 hier_mode;      /* hierarchical shaping: 1 registered */
    ZV_U16 hier_param;
    ZV_U32 vcrt_size;     /* bytes of the line's VCRT block, set at commit */
} ZVI_tdi_atm_device;

#ifdef __cplusplus
static_assert(offsetof(ZVI_tdi_atm_device, atm) == 0, "the ATM record comes first");
#endif

extern const ZVI_device_family ZVI_TdiAtmDeviceFamily;

/* The line statistics of an ATM device of a TDM port, or of an IMA group
   device (handle class 20: the line is the chip's first virtual TDI + the
   group index), widened into the caller's record; the reset clears record
   and counters.
   @return ZV_ERR_STATISTICS (no record), ZV_ERR_HANDLE (no line or counters
           for it), the reset's ZV_ERR_ZDRV (an IMA group with no TGU of kind
           3) and its serial lookup's and host command's failures */
ZV_status ZVI_TdiAtmStatistics(const struct ZVI_device_ref *device, void *record);
ZV_status ZVI_TdiAtmStatisticsReset(const struct ZVI_device_ref *device, void *record);

#ifdef __cplusplus
}
#endif

#endif
