/*
 * The TDM switch's chip record: the feature, its chip tables laid out by the
 * transparent commit, and the per-connection bookkeeping of its channels.
 *
 * With P = multi_frame + 1 frames per port, N = P * max_tdm connections and
 * G = 1 (up to 8 channels per port and frame) or 2 8-CPT groups:
 *   GTPT  16 bytes per TDM port from port 4         virtual bus 7, TA 245
 *   GCPT  N * G rows of 64 bytes (8 CPT words first)  virtual bus 7, TA 246
 *   QAT   32 bytes per connection                     virtual bus 23, TA 250
 *   STAT  32 bytes per connection                     virtual bus 11, TA 251
 *   CMD   32 bytes per connection, word 3 bit 16 ready  virtual bus 6
 * and TA 248 takes the record's first word.
 */
#ifndef ZVI_TRANS_TDMSW_H
#define ZVI_TRANS_TDMSW_H

#include <stdint.h>

#include "zdrv_tdm_switch.h"
#include "zv_types.h"

#define ZVI_TDMSW_PORTS 16u
#define ZVI_TDMSW_FRAMES 4u
#define ZVI_TDMSW_CONNECTIONS 64u
#define ZVI_TDMSW_MAPPINGS 16u

typedef struct ZVI_tdmsw_table {
    ZV_U32 bus;
    uintptr_t host;
} ZVI_tdmsw_table;

enum { ZVI_TDMSW_GTPT, ZVI_TDMSW_GCPT, ZVI_TDMSW_QAT, ZVI_TDMSW_STAT, ZVI_TDMSW_CMD, ZVI_TDMSW_TABLES };

/* One receive connection and the transmit channels mapped onto it. */
typedef struct ZVI_tdm_switch_connection {
    struct {
        ZV_U8 cpt;   /* CPT offset within the transmit port's block; 0xFF: none */
        ZV_U8 count; /* transmit channels using it */
    } map[ZVI_TDMSW_PORTS][ZVI_TDMSW_FRAMES];
    ZV_U16 cpts[ZVI_TDMSW_MAPPINGS]; /* CPT numbers of the mapped channels; 0xFFFF: empty */
    ZV_U16 mappings;
    ZV_U16 active;
    ZV_U8 cpt_count;
} ZVI_tdm_switch_connection;

struct ZVI_tdm_switch_module {
    ZV_U32 first_word;   /* published as TA base 248 */
    ZVI_tdmsw_table table[ZVI_TDMSW_TABLES];
    ZVI_tdm_switch_connection connection[ZVI_TDMSW_CONNECTIONS];
    ZV_handle rx_channel[ZVI_TDMSW_PORTS][ZVI_TDMSW_FRAMES]; /* by (port - 4, frame); 0xFFFFFFFF: none */
    ZV_U8 devices;       /* committed TDM-switch devices */
    ZV_feature_tdm_switch feature;
};
typedef struct ZVI_tdm_switch_module ZVI_tdm_switch_module;

#ifdef __cplusplus
extern "C" {
#endif

/* ZV_FeatureInit type 29 (chip in bits 18-19 of chip_word). */
ZV_status ZVI_TdmSwitchInit(ZV_U32 chip_word, const ZV_feature_tdm_switch *feature);
ZV_U32 ZVI_TdmSwitchInitialized(ZV_U32 chip);
/* The TDM-switch tables, from the transparent commit; ZV_OK without a switch. */
ZV_status ZVI_TdmSwitchCommit(ZV_U32 chip);
/* Frames per port, connections, 8-CPT groups per port and frame. */
ZV_U32 ZVI_TdmSwitchFrames(const ZVI_tdm_switch_module *m);
ZV_U32 ZVI_TdmSwitchConnections(const ZVI_tdm_switch_module *m);
ZV_U32 ZVI_TdmSwitchGroups(const ZVI_tdm_switch_module *m);
void ZVI_TdmSwitchRelease(ZV_U32 chip);

/* ---- TDM-switch devices and channels (zvi_trans_tdmsw_channel.cpp) ---- */

/* Back-end flags of a TDM-switch channel. */
#define ZVI_TDMSW_CH_ZMUX 0x1u
#define ZVI_TDMSW_CH_TDM 0x2u

struct ZVI_tdi_trans_device;
/* Channel type 25. */
extern const struct ZVI_channel_family ZVI_TransTdmSwitchChannelFamily;
/* A TDM-switch device's checks at create: the switch, its ports, its
   multiframes. @return ZV_ERR_ZDRV, ZV_ERR_TDM_SWITCH_TDM_PORT_OUT_OF_RANGE,
   ZV_ERR_TDM_SWITCH_FEATURE_MULTI_FRAME_CONFIG */
ZV_status ZVI_DeviceCreateTdiTransCesTdmSwitch(ZV_U32 chip, struct ZVI_tdi_trans_device *device);
/* The device's TDM-table entry and slot-table row marks (command: 1 for
   the pseudowire modes). @return ZV_ERR_ZDRV before the switch's tables,
   ZV_ERR_TDM_SWITCH_FEATURE_MAX_TDM_CONFIG, ZV_ERR_QNODE */
ZV_status ZVI_DeviceCommitTransCesTdmSwitch(ZV_U32 chip, struct ZVI_tdi_trans_device *device, ZV_U32 multiframes,
                                            ZV_U32 command);
/* A deleted device no longer counts. @return ZV_ERR_ZDRV without the switch */
ZV_status ZVI_DeviceDeleteTdiTransCesTdmSwitch(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
