/*
 * Chip and firmware limits by kind, and the first numbers of the virtual UPI
 * and TDI port ranges.
 */
#ifndef ZVI_LIMITS_H
#define ZVI_LIMITS_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZVI_limit_kind {
    ZVI_LIMIT_ENET_PORTS = 0,   /* Ethernet MAC ports: 16 */
    ZVI_LIMIT_XGI_PORTS = 1,    /* 10-gigabit ports: 2 */
    ZVI_LIMIT_UPI_PHYS = 2,     /* bound on the PHY number of devices over UPI ports: 128 */
    ZVI_LIMIT_TDI_PORTS = 3,    /* TDM lines: the virtual TDI base, 16 or 8 */
    ZVI_LIMIT_4 = 4,            /* 32 */
    ZVI_LIMIT_ZELHIVES = 5,     /* engine groups (capability 31) */
    ZVI_LIMIT_DPS_IMAGE = 6,    /* largest program image in words, by the code-memory size */
    ZVI_LIMIT_KINDS = 7
} ZVI_limit_kind;

/* @return ZV_ERR_LIMITS for kind 7 and above
   @return ZV_ERR_ZDRV for kind 6 with a code-memory size other than 32,768,
           49,152 or 65,536 words (value is then 0)
   @return the status of a failed capability read (kinds 5 and 6) */
ZV_status ZVI_Limits(ZV_U32 chip, ZV_U32 kind, ZV_U16 *value);

/* 128 when the firmware offers feature 66 (extended TPT mode), else 64. */
ZV_status ZVI_VirtualUpiBase(ZV_U32 chip, ZV_U16 *base);

/* 16 when the firmware offers feature 66, else 8. */
ZV_status ZVI_VirtualTdiBase(ZV_U32 chip, ZV_U16 *base);

#ifdef __cplusplus
}
#endif

#endif
