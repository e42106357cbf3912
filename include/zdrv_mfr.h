/*
 * Multilink Frame Relay: systems (one per port interface, made before the
 * system commit), bundles of up to 12 member links (after the commit),
 * member links over a TDM-interface port or a ZMUX PHY, and the bundle's
 * counters.
 *
 * Handles are class 31: subtype 0 a system (index = port interface),
 * 1 a bundle, 2 a member link. A link handle also takes the link's control
 * frames through ZV_HostSend / ZV_HostReceive (data-unit type 11).
 *
 * Statistics counters are 64 bits wide, kept as two u32 halves, high half
 * first; a read adds what the chip counted since the previous read into
 * the record, so keep the record between reads and zero it before the first.
 */
#ifndef ZDRV_MFR_H
#define ZDRV_MFR_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Port interfaces of a system. */
typedef enum ZV_mfr_port_interfaces {
    ZV_MFR_PORT_INTERFACE_ZMUX = 0, /* member links are ZMUX PHYs of UTOPIA/POS-PHY ports */
    ZV_MFR_PORT_INTERFACE_TDI = 1   /* member links are TDM-interface ports */
} ZV_mfr_port_interfaces;

#define ZV_MFR_MAX_ZMUX 252u /* bundles and links of a ZMUX system */
#define ZV_MFR_MAX_TDI 16u   /* bundles and links of a TDI system */
#define ZV_MFR_BUNDLE_LINKS 12u

/* A system (ZV_MfrSystemCreate; ZV_MfrSystemModify takes debug_mode only). */
typedef struct ZV_mfr_system {
    ZV_U8 port_interface;     /* ZV_mfr_port_interfaces */
    ZV_U8 max_bundles;        /* 1-252 (ZMUX), 1-16 (TDI) */
    ZV_U16 max_links;         /* max_bundles up to the same limit */
    ZV_U16 max_rx_channels;   /* receive DLCI channels; not both 0 */
    ZV_U16 max_tx_channels;   /* transmit DLCI channels */
    ZV_U16 max_sdu;           /* largest transmit frame */
    ZV_U16 seq_table_size;    /* reassembly window per receive channel: a power of two */
    ZV_U8 hash_size;          /* DLCI hash of 2^(hash_size + 5) entries: 0-15 */
    ZV_U8 tlpt_code;          /* not 0 */
    ZV_U8 debug_mode;         /* bit 1: the member links' debug counters */
    ZV_U8 reserved;
} ZV_mfr_system;

#define ZV_MFR_SYSTEM_MODIFY_DEBUG 1u
#define ZV_MFR_DEBUG_STATS 0x2u

/* A bundle (ZV_MfrBundleCreate; ZV_MfrBundleModify bit 0 takes max_sdu). */
typedef struct ZV_mfr_bundle {
    ZV_handle tx_qnode;          /* the links' transmit side: a Frame Relay host queue node (kind 11) */
    ZV_handle rx_qnode;          /* the links' receive side: kind 2 or 11 */
    ZV_handle host_adjunct_pool; /* interworking buffer pools (type 1) of the links' transmit ring */
    ZV_handle iw_adjunct_pool;
    ZV_U16 max_sdu;              /* 64-16320 */
    ZV_U16 reserved16;
    ZV_U32 reserved32;
} ZV_mfr_bundle;

#define ZV_MFR_BUNDLE_MODIFY_MAX_SDU 1u
#define ZV_MFR_MAX_SDU_MIN 64u
#define ZV_MFR_MAX_SDU_MAX 16320u

/* Directions of inhibit and uninhibit. */
#define ZV_MFR_DIRECTION_RX 0u
#define ZV_MFR_DIRECTION_TX 1u
#define ZV_MFR_DIRECTION_BOTH 2u

/* State bits of ZV_MfrBundleState and ZV_MfrLinkState. */
#define ZV_MFR_STATE_TX_INHIBITED 0x1u
#define ZV_MFR_STATE_RX_INHIBITED 0x2u
#define ZV_MFR_STATE_TX_DRAINING 0x4u /* links: transmit inhibited, the firmware still busy */

/* A member link on a ZMUX system. */
typedef struct ZV_mfr_link_zmux {
    ZV_U32 tag;                 /* passed to the callbacks of the link's events */
    ZV_U8 tx_option;            /* 0 or 1 */
    ZV_U8 rx_option;            /* 0 or 1 */
    ZV_U8 link_mode;            /* 0-3 */
    ZV_U8 reserved;
    ZV_U16 max_tx_ctrl_frames;  /* control frames outstanding at most */
    ZV_U16 rx_ctrl_word;
} ZV_mfr_link_zmux;

/* A time-slot range of a framed TDM port. */
typedef struct ZV_mfr_slot_range {
    ZV_U16 first;
    ZV_U16 last;
} ZV_mfr_slot_range;

/* A member link on a TDI system. */
typedef struct ZV_mfr_link_tdm {
    ZV_U32 tag;
    ZV_U16 slot_range_count;         /* time-slot ranges of a framed port */
    ZV_U16 reserved;
    const ZV_mfr_slot_range *slot_ranges;
    ZV_U8 hdlc_param_a;
    ZV_U8 hdlc_param_b;
    ZV_U8 tx_option;
    ZV_U8 rx_option;
    ZV_U8 link_mode;
    ZV_U8 reserved2;
    ZV_U16 max_tx_ctrl_frames;
    ZV_U16 rx_ctrl_word;
    ZV_U16 reserved3;
} ZV_mfr_link_tdm;

/* ZV_MfrLinkModify command bits. */
#define ZV_MFR_LINK_MODIFY_CTRL_FRAMES 0x1u
#define ZV_MFR_LINK_MODIFY_TX_OPTION 0x2u
#define ZV_MFR_LINK_MODIFY_RX_OPTION 0x4u
#define ZV_MFR_LINK_MODIFY_MODE 0x8u

#define ZV_STATS_MFR_LINK_COUNTERS 19u
typedef struct ZV_stats_mfr_link {
    ZV_U32 counter[ZV_STATS_MFR_LINK_COUNTERS][2];
} ZV_stats_mfr_link;

/* A bundle device (ZV_DeviceCreate on a bundle handle): the Frame Relay
   device that carries the bundle's DLCI channels. */
typedef struct ZV_device_mfr_fr {
    ZV_U8 tq_types[4];     /* traffic-queue types, none 0 */
    ZV_U16 fr_param;
    ZV_U8 tx_statmode;     /* 0 or 1 */
    ZV_U8 tx_header_type;  /* 0 or 1 */
    ZV_U16 max_sdu;        /* largest received frame, 64-16320 */
    ZV_U8 rx_statmode;     /* 0 or 1 */
    ZV_U8 rx_link_flag;    /* 0 or 1 */
    ZV_handle rx_qnode;    /* the receive channels' queue node: kind 2 or 11 */
    ZV_U8 fr_byte;
} ZV_device_mfr_fr;

/* ZV_DeviceModify command bits of a bundle device. */
#define ZV_MFR_DEVICE_MODIFY_TQ_TYPES 0x01u
#define ZV_MFR_DEVICE_MODIFY_TX_STATMODE 0x02u
#define ZV_MFR_DEVICE_MODIFY_FR_PARAM 0x04u
#define ZV_MFR_DEVICE_MODIFY_TX_HEADER 0x08u
#define ZV_MFR_DEVICE_MODIFY_RX_STATMODE 0x10u
#define ZV_MFR_DEVICE_MODIFY_RX_LINK_FLAG 0x20u
#define ZV_MFR_DEVICE_MODIFY_MAX_SDU 0x40u

/* The bundle's counters (ZV_DeviceStatistics of a bundle device). */
typedef struct ZV_stats_mfr_dev_fr {
    ZV_U32 counter[12][2];
    ZV_U32 value;          /* the chip's value as last read */
    ZV_U32 reserved;
    ZV_U32 counter2[18][2];
} ZV_stats_mfr_dev_fr;

/* Systems. */
ZV_handle ZV_MfrSystemCreate(ZV_U32 chip, const ZV_mfr_system *config);
ZV_status ZV_MfrSystemModify(ZV_handle system, ZV_U32 command, const ZV_mfr_system *config);
ZV_status ZV_MfrSystemDelete(ZV_handle system);

/* Bundles. */
ZV_handle ZV_MfrBundleCreate(ZV_handle system, const ZV_mfr_bundle *config);
ZV_status ZV_MfrBundleModify(ZV_handle bundle, ZV_U32 command, const ZV_mfr_bundle *config);
ZV_status ZV_MfrBundleDelete(ZV_handle bundle);
ZV_status ZV_MfrBundleInhibit(ZV_handle bundle, ZV_U32 direction);
ZV_status ZV_MfrBundleUninhibit(ZV_handle bundle, ZV_U32 direction);
ZV_status ZV_MfrBundleState(ZV_handle bundle, ZV_U32 *state);

/* Member links: config is a ZV_mfr_link_tdm for a TDM port, a ZV_mfr_link_zmux
   (zmux_id naming the PHY) for a UTOPIA/POS-PHY port. */
ZV_handle ZV_MfrLinkAdd(ZV_handle bundle, ZV_handle port, ZV_U32 zmux_id, const void *config);
ZV_status ZV_MfrLinkDelete(ZV_handle link);
ZV_status ZV_MfrLinkModify(ZV_handle link, ZV_U32 command, const void *config);
ZV_status ZV_MfrLinkInhibit(ZV_handle link, ZV_U32 direction);
ZV_status ZV_MfrLinkUninhibit(ZV_handle link, ZV_U32 direction);
ZV_status ZV_MfrLinkState(ZV_handle link, ZV_U32 *state);
ZV_status ZV_MfrLinkStatistics(ZV_handle link, ZV_stats_mfr_link *stats);
/* A self-test of the counters' path: writes known values into the chip
   counters and reads them back into stats. */
ZV_status ZV_MfrLinkStatisticsDebug(ZV_handle link, ZV_stats_mfr_link *stats);

/* The counters of a DLCI channel of a bundle device, as the self-tests of
   their path return them. */
typedef struct ZV_stats_mfr_ch_fr_rx {
    ZV_U32 counter[19][2];
} ZV_stats_mfr_ch_fr_rx;
typedef struct ZV_stats_mfr_ch_fr_tx {
    ZV_U32 counter[8][2];
} ZV_stats_mfr_ch_fr_tx;

/* Self-tests of a channel's counters' path: known values written into the
   chip counters and read back. The transmit one takes a Frame Relay transmit
   channel of a bundle device. */
ZV_status ZV_MfrRxChannelStatisticsDebug(ZV_handle channel, ZV_stats_mfr_ch_fr_rx *stats);
ZV_status ZV_MfrTxChannelStatisticsDebug(ZV_handle channel, ZV_stats_mfr_ch_fr_tx *stats);

/* A self-test of a bundle device's counters' path. */
ZV_status ZV_MfrDeviceStatisticsDebug(ZV_handle device, ZV_stats_mfr_dev_fr *stats);

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_mfr_link_tdm) == 24, "ZV_mfr_link_tdm on a 32-bit host");
#endif
#ifdef __cplusplus
static_assert(sizeof(ZV_mfr_system) == 16, "ZV_mfr_system");
static_assert(sizeof(ZV_mfr_bundle) == 24, "ZV_mfr_bundle");
static_assert(sizeof(ZV_mfr_link_zmux) == 12, "ZV_mfr_link_zmux");
static_assert(sizeof(ZV_stats_mfr_link) == 152, "ZV_stats_mfr_link");
static_assert(sizeof(ZV_device_mfr_fr) == 20, "ZV_device_mfr_fr");
static_assert(sizeof(ZV_stats_mfr_dev_fr) == 248, "ZV_stats_mfr_dev_fr");
#endif

#ifdef __cplusplus
}
#endif

#endif
