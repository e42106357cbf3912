/*
 * The hardware device: the chip as a whole. Here: the decoding of the chip's
 * identification registers (block 42) into a revision code.
 *
 * Identification word 0: bit 31 low bit of the revision number R, bits 30-27
 * version V, bits 26-19 family F; word 1 bits 2-0 the upper bits of R.
 * Revision codes: 3 and 4 full-size chips, 5, 6 and 7 reduced ones.
 */
#ifndef ZVI_HW_DEVICE_H
#define ZVI_HW_DEVICE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes the chip's identification registers into its revision code (3-7).
   @return ZV_OK
   @return ZV_ERR_RIF_BUS_UNINITIALIZED when the registers are not mapped
           (revision unwritten) */
ZV_status ZVI_HwDeviceInfoGet(ZV_U32 chip, ZV_U32 *revision);

/* ---- the hardware-device record: bus monitors, internal RAM, SyncE -------- */

/* The internal-RAM partition as the chip reports it (register at bus-monitor
   block 25 + 0x3C), decoded once at system init. */
typedef struct ZVI_internal_ram {
    ZV_U32 field1;       /* bits 2-0 */
    ZV_U32 pce_first;    /* bits 7-4 */
    ZV_U32 pce_second;   /* bit 12 */
    ZV_U32 cfu_tx;       /* bits 18-16 */
    ZV_U32 field5;       /* always 0 */
    ZV_U32 policers;     /* bits 21-20 */
    ZV_U32 cfu_rx;       /* bits 25-24 */
} ZVI_internal_ram;

/* The SGMII auto-negotiation work-around the chip uses (recorded by the
   first port in interface mode 14, zvi_hw_zelwire_sgmii.h). */
typedef struct ZVI_sgmii_an_wa {
    ZV_U32 set;  /* 1 */
    ZV_U32 mode; /* 0 interrupt mode, 1 timer mode */
} ZVI_sgmii_an_wa;

/* The chip's hardware-device record (registry slot HwDevice). The Zelbus
   and FMU states belong to their modules (ZVI_ZelbusInit, ZVI_FmuInit). */
typedef struct ZVI_hw_device {
    ZV_U32 word0;                   /* 0 */
    void *zelbus;                   /* Zelbus state */
    struct ZVI_fmu_state *fmu;      /* FMU state */
    ZVI_internal_ram *internal_ram; /* NULL until decoded */
    ZV_U32 word4;                   /* 0 */
    ZVI_sgmii_an_wa *sgmii_an;      /* NULL: no SGMII work-around */
} ZVI_hw_device;

struct ZV_sync_eth_config;

/* System init: creates the record, checks that the board switched the bus
   monitors on, sets their init bits, starts the Zelbus and FMU set-up and
   decodes the internal-RAM partition.
   @return ZV_ERR_RESOURCE_ALLOCATION when a record cannot be allocated
   @return ZV_ERR_BSP_PARAM_HBM_DISABLED, _PACKET_, _INTERNAL_, _HOST_,
           ZV_ERR_BSP_RIF_HBM_DISABLED for the first monitor found off
           (nothing after the check is done)
   @return the register window's, a capability read's, ZVI_ZelbusInit's or
           ZVI_FmuInit's failure */
ZV_status ZVI_HwDeviceInitialize(ZV_U32 chip);

/* System commit: FMU and Zelbus commit, then the device-control bit (block
   29 + 0x50 bit 4) when capability 6 is set.
   @return ZV_ERR_ZDRV without a hardware-device record; the failures of the
           commits, the capability read and the register window */
ZV_status ZVI_HwDeviceCommit(ZV_U32 chip);

/* Engine mode of every present engine group: mode 1, 2 or 3.
   @return ZV_ERR_PARAMETER for any other mode (nothing written) */
ZV_status ZVI_HwZelcoreMode(ZV_U32 chip, ZV_U32 mode);

/* Reports and returns ZV_ERR_UNSUPPORTED. */
ZV_status ZVI_HwZelcoreUtilization(void);

/* The internal-RAM partition fields.
   @return ZV_ERR_ZDRV without a hardware-device record or internal-RAM record */
ZV_status ZVI_InternalRamPce(ZV_U32 chip, ZV_U32 *first, ZV_U32 *second);
ZV_status ZVI_InternalRamPolicers(ZV_U32 chip, ZV_U32 *n);
ZV_status ZVI_InternalRamCfuTx(ZV_U32 chip, ZV_U32 *n);
ZV_status ZVI_InternalRamCfuRx(ZV_U32 chip, ZV_U32 *n);

/* SyncE: the time-stamp clock source (low byte of source, 0 or 1).
   @return ZV_ERR_OUT_OF_RANGE above 1; the register window's failure */
ZV_status ZVI_HwSyncEthSourceForTimeStamp(ZV_U32 chip, ZV_U32 source);

/* SyncE: clock output 0 or 1 = enable << 31 | divider << 4 | serdes.
   @return ZV_ERR_NULL_PTR for a NULL config
   @return ZV_ERR_RESOURCE_ALLOCATION for a serdes above capability 88, or 6 or 7
   @return ZV_ERR_OUT_OF_RANGE for another output
   @return the capability read's or the register window's failure */
ZV_status ZVI_HwSyncEthSerdesClockOutSelect(ZV_U32 chip, const struct ZV_sync_eth_config *config);

/* Prints the SyncE registers at a display level. */
void ZVI_HwSyncEnetDisplay(ZV_U32 level, ZV_U32 chip);

/* Frees the chip's hardware-device record and its internal-RAM record
   (driver release). */
void ZVI_HwDeviceRelease(ZV_U32 chip);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::hw_device {

/* The revision code of two identification words. */
ZV_U32 revision_of(ZV_U32 word0, ZV_U32 word1);

/* Engine group g's registers, at 0x100 g in block 36 (ZVI_HW_BLOCK_ZELHIVES). */
constexpr uintptr_t kZelhiveStride = 0x100;
struct ZelhiveMode : zvl::Reg<ZelhiveMode, 0x0C> { /* engine-group mode word (RW) */
    static constexpr Field zelcore_mode{13, 3};      /* mode of the group's engines; 7 while reset */
};
static_assert(ZelhiveMode::zelcore_mode.of(3) == 0x6000u);

} // namespace zvi::hw_device
#endif

#endif
