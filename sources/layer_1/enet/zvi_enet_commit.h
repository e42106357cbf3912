/*
 * System-commit hooks of the Ethernet and line-interface module, and the
 * SGMII auto-negotiation interrupt that system commit wires.
 *
 * The Ethernet port and device module is not built yet: no MII management
 * block, Ethernet MAC, 10-gigabit interface or ZMUX device can have been
 * configured, so the commits have nothing to write and answer ZV_OK; the
 * hardware device has no SGMII record, so the work-around mode reads 0xFF
 * and the auto-negotiation line stays unconnected.
 */
#ifndef ZVI_ENET_COMMIT_H
#define ZVI_ENET_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_SGMII_AN_WA_NONE 0xFFu /* the hardware device has no SGMII record */

ZV_status ZVI_MiiMgmtCommit(ZV_U32 chip);
ZV_status ZVI_EthernetFinalCommit(ZV_U32 chip);
ZV_status ZVI_DeviceCommitZmux(ZV_U32 chip);

/* *mode = the SGMII auto-negotiation work-around mode of the chip's hardware
   device, ZVI_SGMII_AN_WA_NONE without an SGMII record.
   @return ZV_OK; ZV_ERR_NULL_PTR for a NULL mode */
ZV_status ZVI_HwEnetSgmiiAnWaModeGet(ZV_U32 chip, ZV_U8 *mode);

/* Handler of interrupt line 9 (SGMII auto-negotiation). On a thread that
   holds the registry lock it runs after the release. */
void ZVI_HwZelwireSgmiiAnProceed(ZV_U32 chip, ZV_U32 cause);

#ifdef __cplusplus
}
#endif

#endif
