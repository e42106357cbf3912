/*
 * Per-chip constants of the chip family: the figures the rest of the driver
 * asks for instead of writing them down. Each answer is fixed for the family
 * and has no side effect; arguments, where present, are not used.
 */
#ifndef ZVI_HW_DEBUG_H
#define ZVI_HW_DEBUG_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_U32 ZVI_HwGetSysclk(void);             /* system clock, Hz */
ZV_U32 ZVI_HwEnetMaxNumGet(void);         /* Ethernet MAC ports */
ZV_U32 ZVI_HwXgiMaxNumGet(void);          /* 10-gigabit ports */
ZV_U32 ZVI_HwUpiMaxNumGet(void);          /* UTOPIA/POS-PHY ports */
ZV_U32 ZVI_HwTdmMaxNumGet(void);          /* TDM-interface ports */
void ZVI_HwUpiMaxPhyNumGet(ZV_U16 *n);    /* UPI PHYs */
ZV_U32 ZVI_HwTguMaxNumGet(void);          /* timing units */
ZV_U32 ZVI_NumZelcoresPerZelhive(void);   /* packet engines per engine group */
ZV_U32 ZVI_HwHspiType(void);              /* firmware type code of HSPI devices */
ZV_U32 ZVI_HwEthernetDpsType(void);       /* firmware type code of Ethernet devices */
ZV_U32 ZVI_HwDpsIwGlobalStatsTables(void);/* interworking global statistics tables */
ZV_U32 ZVI_DebugDumpSizeGet(void);        /* bytes of the firmware's debug area */
ZV_U32 ZVI_QnodeIwMinBufSize(void);       /* smallest interworking buffer */
ZV_U32 ZVI_HwIwFbpMaxBuffers(void);       /* most buffers of an interworking free-buffer pool */
ZV_U32 ZVI_FmuFifoGroupSizeGet(void);     /* FMU L3 FIFOs per L2 group */
ZV_U32 ZVI_HwPolicerSupported(void);      /* 1: the chip has hardware policers */
ZV_U32 ZVI_PktShapingGroupTqCheck(void);  /* 0: no transmit-queue check for packet shaping groups */
ZV_status ZVI_HwFbpBusCheck(ZV_U32 bus);  /* every bus serves free-buffer pools */
ZV_status ZVI_HwClockRecDcoRegistersGet(void); /* no per-device DCO register set */
ZV_status ZVI_HwLagDeviceCommit(void *chip_table); /* nothing to commit */
ZV_U32 ZVI_DpsPlacementCheck(void);       /* 0: no firmware placement check */
void ZVI_ResThresholdClear(ZV_handle channel); /* nothing to clear on this chip */
/* Flow channels report a queue depth of 0. */
ZV_status ZVI_HwFlowChannelQDepth(ZV_handle channel, void *record, ZV_U32 *depth, ZV_U32 flow_mode);
ZV_U32 ZVI_GetMasterKeyOffset(ZV_U32 k);  /* index of the master-key entry of entry k */

/* Internal-RAM segments (4096 bytes each, at most 8) that a PCE table of
   `size` bytes occupies; overflow = 1 from 20480 bytes on. */
ZV_status ZVI_PceIntRamAllocGet(ZV_U32 chip, ZV_U32 size, ZV_U32 *segments, ZV_U32 *overflow);

#ifdef __cplusplus
}
#endif

#endif
