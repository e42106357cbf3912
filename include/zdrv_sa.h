/*
 * The serial arbiter: after system commit an application may read and change
 * the TRS limit and TRS mask of one serial.
 *
 * A serial is one direction of one interface or internal requester. Serial
 * numbers (ZV_sa_serial):
 *
 *   0-7     UPI ports 0-3: receive 2p, transmit 2p + 1
 *   8-39    Ethernet ports 20-35: receive 2p - 32, transmit 2p - 31
 *   40-43   10-gigabit ports 36 and 37: receive 2p - 32, transmit 2p - 31
 *   44-75   TDM-interface ports 4-19: receive 2p + 36, transmit 2p + 37
 *   76-114  agents of timing-unit purposes
 *   117     the scheduler's (or link aggregation's) transmit serial
 *
 * The packet engines have 64 TRSs in four engine groups of 16: bit t of group
 * g's mask is TRS 16g + t.
 */
#ifndef ZDRV_SA_H
#define ZDRV_SA_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZV_U32 ZV_sa_serial;

#define ZV_SA_SERIAL_UPI_FIRST 0u
#define ZV_SA_SERIAL_ENET_FIRST 8u
#define ZV_SA_SERIAL_XGI_FIRST 40u
#define ZV_SA_SERIAL_TDI_FIRST 44u
#define ZV_SA_SERIAL_TGU_FIRST 76u
#define ZV_SA_SERIAL_SCHEDULER_TX 117u
#define ZV_SA_SERIALS 118u /* accepted serial numbers: 0-117 */

#define ZV_SA_TRS_GROUPS 4u
#define ZV_SA_TRS_MAX 64u

/* One serial's TRS limit and mask. */
typedef struct ZV_sa_entry {
    ZV_U8 trs_limit;                  /* 0 = no TRS, else 1-64 TRSs at once */
    ZV_U16 trs_mask[ZV_SA_TRS_GROUPS]; /* per engine group 0-3 */
} ZV_sa_entry;

/* Reads the serial's TRS limit and mask from the chip. A serial set with
   limit 0 reads back as limit 1 with empty masks.
   @return ZV_ERR_ZELVANE for a chip that does not exist
   @return ZV_ERR_NULL_PTR for a NULL entry
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_WRONG_SERIAL_NAME for a serial of 118 or more
   @return ZV_ERR_SERIAL_NOT_ALLOC when the serial has no agent-arbiter entry
   @return ZV_ERR_AA_ENTRY_WRONG_STATE when its entry is not configured */
ZV_status ZV_SaEntryGet(ZV_U32 chip, ZV_sa_serial serial, ZV_sa_entry *entry);

/* Sets the serial's TRS limit and mask and writes them to the chip. Limit 0
   gives the serial no TRS (empty mask, whatever masks are given).
   @return as ZV_SaEntryGet, and
   @return ZV_ERR_TRS_SET_NOT_VALID_IN_CHIP_FAMILY when a mask names TRSs of an
           engine group without engines
   @return ZV_ERR_TRS_LIMIT_TOO_HIGH for a limit above 64 */
ZV_status ZV_SaEntrySet(ZV_U32 chip, ZV_sa_serial serial, const ZV_sa_entry *entry);

#ifdef __cplusplus
}
#endif

#endif
