/*
 * MII management (zvi_mii.cpp): the public calls ZV_SysMiiMgmtCreate,
 * ZV_SysMiiMgmtClockConfig, ZV_SysMiiMgmtRead and ZV_SysMiiMgmtWrite over the
 * hardware workers of hardware/zelvane3/zvi_hw_mii.h, and the MII step of the
 * system commit.
 */
#ifndef ZVI_MII_H
#define ZVI_MII_H

#include "zv_types.h"

/* The chip's MII object (registry slot MiiMgmt): its presence is all that
   matters. */
struct ZVI_mii_mgmt_module {
    ZV_U32 word;
};

#ifdef __cplusplus
extern "C" {
#endif

/* System commit: the chip limits, then the hardware commit when the chip has
   an MII object. @return ZVI_Limits' failure, else ZV_OK */
ZV_status ZVI_MiiMgmtCommit(ZV_U32 chip);

/* Driver release: the chip's MII object. */
void ZVI_MiiMgmtRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
