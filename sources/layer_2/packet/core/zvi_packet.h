/*
 * The packet layer's per-chip record and its configuration accessors.
 *
 * One ZVI_packet_global per chip (resource entry 81, zvi::slot::PacketGlobal),
 * installed zero-filled by ZVI_SysPacketInit at every ZV_SysInit. The port
 * and device creates note in it which packet protocols each packet port
 * group carries; the packet commit and the Frame Relay, HDLC and MFR commits
 * read those notes back through ZVI_PacketConfiguration. The record also
 * keeps what the PSU feature gave (CIR/EIR reservation, maximum SDU, PSU
 * word), the enhanced-QoS block count, and the 10-gigabit long-packet
 * registry.
 *
 *   ZV_SysInit --ZVI_SysPacketInit--> record (all zero, no long-packet record)
 *   port/device creates, features 9/24/26 --> flags, counts
 *   first long-packet enable --> long-packet record (six bytes 0xFF, then the mode)
 *   ZV_SysCommit --> the FTD area is sized from the counts (zvi_ftd.h)
 *
 * Invariants:
 *  1. A failing call leaves the record as it was.
 *  2. The long-packet record, once created, lives as long as the packet
 *     record; both are freed together (next ZV_SysInit or driver release).
 *  3. The enhanced-QoS block count grows by exactly one per device whose
 *     enhanced QoS is turned on.
 *
 * Everything here runs under the registry lock held by the public call.
 */
#ifndef ZVI_PACKET_H
#define ZVI_PACKET_H

#include "core/zvi_port_group.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_registry_chip;
struct ZVI_port_group;

/* Flag bits of a UPI port's byte (port groups 5-8). */
#define ZVI_PKT_UPI_HASH 0x01u /* DLCI hash lookup */
#define ZVI_PKT_UPI_ZMUX 0x02u /* ZMUX packet mode (UPI modes 7, 8, 15, 18) */
#define ZVI_PKT_UPI_HDLC 0x04u
#define ZVI_PKT_UPI_FR 0x08u
/* Flag bits of the TDI byte (port group 9, every TDM port). */
#define ZVI_PKT_TDI_HASH 0x01u
#define ZVI_PKT_TDI_HDLC 0x02u
#define ZVI_PKT_TDI_FR 0x04u
/* MFR flag bits. */
#define ZVI_PKT_MFR_TDM 0x01u /* MFR of type 7 (over TDM) */
#define ZVI_PKT_MFR_UPI 0x02u /* MFR of type 6 (over UPI) */
/* Feature bits. */
#define ZVI_PKT_FEATURE_PSU 0x02u /* the PSU feature is initialised */

#define ZVI_PKT_UPI_PORTS 4u
#define ZVI_PKT_XGI_PORTS 2u             /* ports 36 and 37: long-packet index 0 and 1 */
#define ZVI_PKT_LONG_UNSET 0xFFu         /* a long-packet byte never set */

/* The 10-gigabit long-packet record: per XGI port (index 0 port 36, 1 port 37). */
typedef struct ZVI_long_packet_10g {
    ZV_U8 mode[ZVI_PKT_XGI_PORTS]; /* 0xFF never set, 1 enabled, 0 disabled */
    ZV_U8 tgu[ZVI_PKT_XGI_PORTS];
    ZV_U8 fifo[ZVI_PKT_XGI_PORTS]; /* ZMM FIFO */
} ZVI_long_packet_10g;

/* The HDLC and Frame Relay tables of one port group, laid out by the group's
   Frame Relay and HDLC commits (layer_2/packet/fr, layer_2/packet/hdlc);
   bus 0: not laid out. The counts that size them are the group's own:
   global TCPT entries = its transmit PHYs, HDLC receive entries = its
   receive PHYs, Frame Relay receive and transmit entries = its receive and
   transmit channel records (receive entries below the receive PHYs are the
   devices' RGPT entries, the others the receive channels'). */
typedef struct ZVI_serial_group {
    ZVI_pg_table fr_rcpt;     /* 32-byte entries, virtual bus 14 */
    ZVI_pg_table fr_rx_stats; /* 64-byte entries, virtual bus 11 */
    ZVI_pg_table fr_tx_stats; /* 32-byte entries, virtual bus 11 */
    ZVI_pg_table dlci_hash;   /* 16-byte entries, virtual bus 21 */
    ZV_U32 dlci_mask;         /* its entries - 1 */
    ZVI_pg_table hdlc_rcpt;   /* 64-byte entries, virtual bus 14 */
    ZVI_pg_table hdlc_stats;  /* 64-byte entries, virtual bus 11 */
    ZVI_pg_table tdm_stats;   /* group 9: 32-byte entries, virtual bus 11 */
} ZVI_serial_group;

/* The packet-layer global record, in this order. */
typedef struct ZVI_packet_global {
    ZV_U8 upi_flags[ZVI_PKT_UPI_PORTS]; /* UPI ports 0-3 = port groups 5-8: ZVI_PKT_UPI_* */
    ZV_U8 tdi_flags;                    /* port group 9: ZVI_PKT_TDI_* */
    ZV_U8 mfr_flags;                    /* ZVI_PKT_MFR_* */
    ZV_U16 cir_eir_channels;            /* CIR/EIR FTD pairs to reserve; from the PSU feature */
    ZV_U16 max_sdu;                     /* PSU maximum SDU, bytes; the default rate of WFQ shaping */
    ZV_U16 eqos_blocks;                 /* 8-FTD blocks to reserve, one per device with enhanced QoS */
    ZV_U32 psu_word;                    /* the PSU feature record's word after the maximum SDU */
    ZVI_long_packet_10g *long_packet;   /* NULL until long-packet mode is first enabled */
    ZV_U8 features;                     /* ZVI_PKT_FEATURE_* */
    ZVI_serial_group serial[ZVI_PORT_GROUPS]; /* HDLC and Frame Relay tables by port group */
    ZV_U32 hspos_mixed_weight[ZVI_PKT_UPI_PORTS]; /* UPI ports' mixed-flow totals of their high-speed POS devices */
} ZVI_packet_global;

/* A port's five packet limits (words 12-16 of its ZVI_port_limit entry). */
#define ZVI_PKT_LIMITS 5u
#define ZVI_PKT_LIMIT_TX 0u
#define ZVI_PKT_LIMIT_RX 1u
#define ZVI_PKT_LIMIT_3 2u   /* the third and fourth limits' product adds transmit channels */
#define ZVI_PKT_LIMIT_4 3u
#define ZVI_PKT_LIMIT_PHYS 4u /* PHYs (ZMUX ports) */

/* Queries of ZVI_PacketConfiguration. */
#define ZVI_PKT_Q_HASH 0u
#define ZVI_PKT_Q_TDI_HDLC 1u
#define ZVI_PKT_Q_FR 3u
#define ZVI_PKT_Q_HDLC 4u
#define ZVI_PKT_Q_ZMUX 5u
#define ZVI_PKT_Q_MFR_UPI 6u
#define ZVI_PKT_Q_MFR_TDM 7u

/* ---- the record ------------------------------------------------------------ */

/* ZV_SysInit: installs a new zero-filled record (freeing the previous one and
   its long-packet record) and prepares the chip's FTD pool (empty lists).
   @return ZV_ERR_MEMORY_ALLOCATION without host memory (nothing changed) */
ZV_status ZVI_SysPacketInit(ZV_U32 chip);
/* The chip's record; NULL before ZVI_SysPacketInit or for a chip the driver
   does not have. */
ZVI_packet_global *ZVI_RegistryPacketGlobal(ZV_U32 chip);
/* The module row's slots: feature 9/24 (the PSU values noted), feature 26,
   the channel layout's PHY counts of a packet port group. */
ZV_status ZVI_PacketPsuFeature(ZV_U32 chip_word, ZV_U32 type, void *record);
ZV_status ZVI_PacketEnhancedQosFeature(ZV_U32 device, ZV_U32 type, void *record);
void ZVI_PacketPortPhys(ZV_U32 chip, ZV_U32 holder, struct ZVI_port_group *group);
/* Driver release: the chip block's FTD pool; the long-packet record. */
void ZVI_PacketStorageRelease(struct ZVI_registry_chip *block);
void ZVI_PacketRecordsRelease(ZV_U32 chip);

/* ---- configuration notes ---------------------------------------------------- */

/* A UPI port's flags by its mode: ZMUX modes 7, 8, 15, 18 set ZMUX packet mode,
   then HDLC / Frame Relay from the second halfword of the ZMUX extension
   (bit 2 / bit 1; no extension: Frame Relay); modes 1, 2, 13, 14 HDLC; 5
   Frame Relay; other modes nothing.
   @return ZV_ERR_ZDRV for a port above 3 or without the record */
ZV_status ZVI_PacketConfigureUpi(ZV_U32 chip, ZV_U32 port, ZV_U32 mode, const void *zmux_extension);
/* TDI: device type 1 notes HDLC, 9 Frame Relay.
   @return ZV_ERR_ZDRV for another type or without the record */
ZV_status ZVI_PacketConfigureTdiDevice(ZV_U32 chip, ZV_U32 type);
/* MFR: type 6 (over UPI), 7 (over TDM).
   @return ZV_ERR_ZDRV for another type or without the record */
ZV_status ZVI_PacketConfigureMfr(ZV_U32 chip, ZV_U32 type);
/* DLCI hash lookup on port group 5-9.
   @return ZV_ERR_ZDRV for another group or without the record */
ZV_status ZVI_PacketConfigureHash(ZV_U32 chip, ZV_U32 group);
/* 0 or 1: query ZVI_PKT_Q_* of port group 5-9; 0 for any other group or
   query, or without the record. */
ZV_U32 ZVI_PacketConfiguration(ZV_U32 chip, ZV_U32 group, ZV_U32 query);

/* Raises each of the first four of a port's five packet limits to the given
   limit when that is larger (unsigned). */
void ZVI_SetPktLimits(ZV_U16 port_limits[ZVI_PKT_LIMITS], const ZV_U16 limits[ZVI_PKT_LIMITS]);

/* ZV_FeatureInit type 26 on an HDLC device of a UPI port (chip word = the
   device handle): enhanced QoS on, one 8-FTD block more to reserve.
   @return ZV_ERR_ZDRV without the record
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE without firmware feature 173
   @return ZV_ERR_HANDLE for a handle other than a device or allocated device
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_NOT_IMPLEMENTED for a subtype other than 5 and 6, a UPI
           port mode other than 1, 13, 14, or a mode-1 device not HDLC
   @return ZV_ERR_DEVICE without a device record (or packet sub-device)
   @return ZV_ERR_HDLC_BAD_FLOWMODE for a flow mode other than 1
   @return ZV_ERR_FEATURE_ALREADY_INITIALIZED when guarded or already on */
ZV_status ZVI_FeatureInitPktEnhancedQoS(ZV_handle device);

/* The channel layout's two PHY counts of packet port p (a: transmit, b:
   receive side); see zvi_packet.cpp for the rule per port kind. Without the
   record ZV_ERR_ZDRV is reported and the outputs stay. */
void ZVI_PacketPortGetLastPhy(ZV_U32 chip, ZV_U32 port, ZV_U16 *a, ZV_U16 *b);

/* ---- 10-gigabit long packets ---------------------------------------------------- */

/* 1 when the record and its long-packet record exist, else 0. */
ZV_U32 ZVI_10GLongPktInitialized(ZV_U32 chip);
/* The device's XGI port (36 or 37) takes the device's long-packet mode byte:
   1 enables (creating the long-packet record when needed), anything else
   disables when the record exists.
   @return ZV_ERR_ZDRV for another port or without the packet record
   @return ZV_ERR_MEMORY_ALLOCATION when the record cannot be created */
ZV_status ZVI_10GLongPacketRegistrySetMode(ZV_U32 chip, const struct ZVI_device_record *device);
/* Store or read XGI index 0-1's TGU and FIFO (NULL outputs are skipped).
   @return ZV_ERR_ZDRV without either record or for an index of 2 or more */
ZV_status ZVI_10GLongPacketRegistrySetTgu(ZV_U32 chip, ZV_U32 index, ZV_U8 tgu);
ZV_status ZVI_10GLongPacketRegistrySetFifo(ZV_U32 chip, ZV_U32 index, ZV_U8 fifo);
ZV_status ZVI_10GLongPacketRegistryGet(ZV_U32 chip, ZV_U32 index, ZV_U8 *mode, ZV_U8 *tgu, ZV_U8 *fifo);

#ifdef __cplusplus
}
#endif

#endif
