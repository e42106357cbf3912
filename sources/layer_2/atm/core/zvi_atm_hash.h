/*
 * The ATM VP/VC lookup tables (core/hash/zvi_hash_table.h, kind 1): an ATM
 * port, an IMA group or a bonding group finds its table among the six of
 * the chip's ATM record and keys it by VP/VC.
 */
#ifndef ZVI_ATM_HASH_H
#define ZVI_ATM_HASH_H

#include <stdint.h>

#include "core/hash/zvi_hash_table.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The VP/VC table of a port (class 3), IMA (class 20) or bonding-group
   (class 32) handle; 0 when none. */
uintptr_t ZVI_GetVpVcHashPtr(ZV_handle handle, ZV_U32 chip, void *atm_record);

/* Insert (update non-zero: mode 3) or create (update 0: mode 131, which
   refuses an active entry) of a VP/VC key of a port, IMA or bonding group.
   @return ZV_ERR_ZDRV for another class, without the chip's ATM record or
           without a table for the handle
   @return the errors of ZVI_HashPlaceInsert */
ZV_status ZVI_AtmHashEntryInsert(ZV_handle handle, const ZVI_atm_hash_param *param, ZV_U32 update);
/* Remove (mode 6); an absent key is ZV_OK. */
ZV_status ZVI_AtmHashEntryRemove(ZV_handle handle, const ZVI_atm_hash_param *param);

#ifdef __cplusplus
}
#endif

#endif
