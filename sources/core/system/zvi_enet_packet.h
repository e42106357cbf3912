/*
 * What the Ethernet channels and devices ask of the packet channels' core:
 * the Ethernet layer is built on it (FTDs and their population, transmit
 * queues and wheels, the PSU transmit disable, the global TCPT, the HSPI and
 * L2PI receive and transmit tables and statistics, the HSPI-attached device
 * create), but sees no header of the packet layer. The packet module fills
 * one constant record of them and hands it over in its row
 * (`m.services.enet_packet`, core/system/zvi_services.h); the tables' layouts
 * and codes are core/zvi_packet_tables.h.
 *
 * Without the packet module every operation gives the not-configured answer
 * its comment states, raised once at the caller
 * (ZV_ERR_ZDRV_MODULE_UNINITIALIZED for those that answer a status or a
 * handle). Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_ENET_PACKET_H
#define ZVI_ENET_PACKET_H

#include <stdint.h>

#include "core/zvi_port_group.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_device_record;
struct ZVI_enet_port_record;
struct ZVI_memory_map;
struct ZVI_qnode_record;
struct ZVI_tpt;

/* A G.999 stream's TSPT entry, as the stream create gives it. */
typedef struct ZVI_l2pi_stream {
    ZV_U32 type;          /* stream type: 1, 2 (ATM) or 3 */
    ZV_U32 id;            /* stream id */
    ZV_U32 fragment;      /* the G.999 device's fragment size (not read for type 2) */
    ZV_U8 enet_encap;     /* the device encapsulates in Ethernet */
    ZV_U8 length_flag;    /* the device's G.999 length flag */
    ZV_U8 header[12];     /* the encapsulation header */
    ZV_U8 tx_stats;       /* type 2: the device's transmit-statistics option */
    ZV_U8 atm_byte2;      /* type 2: its second ATM byte */
} ZVI_l2pi_stream;

typedef struct ZVI_enet_packet_ops {
    /* ---- packet channels ---- */
    /* the Ethernet channel family's enable: the packet channels' enable (FMU FIFO, global FTD or PSU) */
    ZV_status (*channel_enable)(ZV_handle channel);
    /* ORs mode << 4 into the channel's flags word; without the module nothing */
    void (*fmu_channel_mode_set)(struct ZVI_channel_record *record, ZV_U32 mode);
    /* the shaping parameters of the flags word's type into the record */
    ZV_status (*shaping_params_save)(struct ZVI_channel_record *record, const void *params);

    /* ---- FTDs and their transmit side ---- */
    /* an FTD for the channel; 0 when its list is empty (and without the module) */
    ZV_U32 (*ftd_get)(struct ZVI_channel_record *channel, ZV_U16 type, ZV_U8 shaping);
    /* the channel's FTD, or its mixed FTD, back to its list; without the module nothing */
    void (*ftd_free)(struct ZVI_channel_record *channel, ZV_U16 type);
    void (*mixed_ftd_free)(struct ZVI_channel_record *channel, ZV_U16 type);
    /* an FTD, or the mixed FTD of a channel over a shaping group, filled from the channel's shaping */
    ZV_status (*ftd_populate)(ZV_U32 chip, struct ZVI_device_record *device, uintptr_t ftd, ZV_U16 value,
                              struct ZVI_channel_record *channel, ZV_U32 rate, ZV_U32 tq, ZV_U32 slot, ZV_U32 wheel,
                              ZV_U16 control, ZV_U8 shaping, const ZV_U32 *params, ZV_U32 port, ZV_U16 device_type,
                              ZV_U8 flag_nibble);
    ZV_status (*mixed_ftd_populate)(ZV_U32 chip, uintptr_t ftd, ZV_U16 value, struct ZVI_channel_record *channel,
                                    ZV_U32 rate, ZV_U32 tq, ZV_U32 slot, ZV_U32 wheel, ZV_U16 control, ZV_U8 shaping,
                                    const ZV_U32 *params, ZV_U16 device_type, ZV_handle group, ZV_U32 update_only);
    /* the PSU transmit enable of an FTD (ATM channels of packet-scheduled devices) */
    ZV_status (*ftd_tx_enable)(ZV_U32 chip, struct ZVI_memory_map *memory, struct ZVI_channel_record *record,
                               ZV_U32 ftd);
    /* the PSU transmit disable of an FTD (code: a ZVI_PSU_TX_DISABLE_* code), and the check that the PSU
       took the request of a mailbox */
    ZV_status (*ftd_tx_disable)(ZV_U32 chip, struct ZVI_memory_map *memory, struct ZVI_channel_record *record,
                                ZV_U32 code, ZV_U32 ftd, ZV_U8 redirect, ZV_U32 second);
    ZV_status (*psu_tx_host_cmd_check)(uintptr_t mailbox);
    /* the host address of a device's global TCPT entry in group `group`; 0 when none (and without the module) */
    uintptr_t (*global_tcpt_entry)(ZV_U32 chip, ZV_U32 group, const struct ZVI_device_record *device);

    /* ---- transmit queues and calendar wheels ---- */
    ZV_status (*cw_map)(ZV_U32 chip, ZV_U32 *slot, ZV_U32 *wheel, ZV_U8 id);
    ZV_status (*tq_check)(ZV_U32 shaping, ZV_U8 tq, struct ZVI_device_record *device);
    ZV_status (*tq_convert)(ZV_U32 chip, const struct ZVI_tpt *tpt, ZV_U32 *tq, ZV_U16 *control,
                            struct ZVI_device_record *device, ZV_U32 port);
    ZV_status (*tq_modify)(ZV_U32 chip, struct ZVI_device_record *device, struct ZVI_channel_record *channel,
                           uintptr_t ftd, ZV_U32 tq);
    /* the transmit queue of a channel over a hierarchical (mixed) FTD, with its shaping and group */
    ZV_status (*mix_tq_modify)(ZV_U32 chip, struct ZVI_channel_record *channel, uintptr_t ftd, ZV_U8 tq,
                               const void *shaping_params, ZV_handle group);

    /* ---- HSPI (a chip without the L2PI) and HSPI-attached devices ---- */
    ZV_status (*hspi_rx_channel_create)(ZV_U32 type, const struct ZVI_device_record *device,
                                        const struct ZVI_qnode_record *node, ZVI_port_group *group, ZV_U32 phy,
                                        ZV_U32 iw_mode, ZV_U32 int_mode, ZV_U16 rx_word, ZV_U16 rx_limit,
                                        ZV_U32 rx_flag);
    /* rewrites fields of an RCPT entry (mask: ZVI_HSPI_RX_*) or a TCPT entry */
    ZV_status (*hspi_rx_modify)(uintptr_t entry, const struct ZVI_device_record *device, ZV_U32 mask, ZV_U32 a,
                                ZV_U32 b, ZV_U32 c, ZV_U16 e, ZV_U32 f, ZV_U32 value, ZV_U32 val,
                                const struct ZVI_qnode_record *node, ZV_U32 flag);
    ZV_status (*hspi_tx_modify)(uintptr_t entry, struct ZVI_device_record *device, ZV_U32 mask, ZV_U32 a, ZV_U32 b,
                                ZV_U32 c);
    /* the create of fast and hierarchical Ethernet devices (HSPI-attached): the handle or the error */
    ZV_handle (*hs_device_create)(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                  struct ZVI_device_record *device, struct ZVI_enet_port_record *record, ZV_U32 type);
    /* the receive-timestamp bit of a device's RCPT entry */
    ZV_status (*hs_rcpt_rx_ts_set)(ZV_U32 chip, struct ZVI_device_record *device);

    /* ---- L2PI ---- */
    /* the Ethernet port group's tables at commit (chip, group, 2, 2, transmit PHYs, receive PHYs,
       thread-arbiter base, shaping flag, G.999 flag) */
    ZV_status (*l2pi_port_commit)(ZV_U32 chip, ZVI_port_group *group, ZV_U32 tables_vbus, ZV_U32 stats_vbus, ZV_U32 tx,
                                  ZV_U32 rx, ZV_U32 ta_base, ZV_U32 shaping, ZV_U32 g999);
    ZV_status (*l2pi_tcpt_create)(struct ZVI_device_record *device);
    ZV_status (*l2pi_rcpt_update)(ZV_handle device, struct ZVI_device_record *record);
    ZV_status (*l2pi_rx_channel_create)(ZV_U32 chip, ZV_handle handle, struct ZVI_device_record *device,
                                        const struct ZVI_qnode_record *node, ZVI_port_group *group, ZV_U32 phy,
                                        ZV_U32 flag, ZV_U32 caller_flag, ZV_U16 host_queue_id, ZV_U16 rx_limit,
                                        ZV_U32 *bd, ZV_U32 rx_value32, ZV_U32 second);
    /* the PHY number of a 10G long-packet device in its registry */
    ZV_status (*long_pkt_update_phynum)(struct ZVI_device_record *device);
    /* a device's L2PI statistics, and their reset */
    ZV_status (*l2pi_statistics)(ZV_handle device, ZV_stats_enet *record);
    ZV_status (*l2pi_statistics_reset)(ZV_handle device, const ZVI_port_group *group, ZV_U32 phy);

    /* ---- G.999 over the L2PI ---- */
    /* 1 when G.999 ATM is marked configured; 0 otherwise (and without the module) */
    ZV_U32 (*g999_atm_configured)(ZV_U32 chip);
    /* marks G.999 ATM configured (on 1) or not; the mark as it was (0 without the module, nothing marked) */
    ZV_U32 (*g999_atm_mark)(ZV_U32 chip, ZV_U32 on);
    ZV_status (*g999_atm_mirror)(ZV_U32 chip, const ZVI_port_group *group, ZV_U32 atm_group);
    ZV_status (*g999_rspt_set)(ZV_U32 chip, ZV_U32 phy, const struct ZVI_device_record *class_device);
    /* the main receive statistics of a G.999 device, and their reset */
    ZV_status (*g999_main_rx_statistics)(ZV_U32 chip, ZV_U32 phy, ZV_stats_enet *record);
    ZV_status (*g999_main_rx_statistics_reset)(ZV_U32 chip, ZV_U32 phy, ZV_stats_enet *record);

    /* ---- class devices of multi-class ports ---- */
    /* the L2PI transmit status of a class device (device: its main device) */
    ZV_status (*class_tx_status_set)(struct ZVI_device_record *device, ZV_U32 v1, ZV_U32 v2, ZV_U32 v3,
                                     struct ZVI_device_record *class_device);
    /* a G.999 stream's TSPT entry at its PHY */
    ZV_status (*g999_tspt_set)(ZV_U32 chip, ZVI_port_group *group, ZV_U32 phy, const ZVI_l2pi_stream *stream);
    /* the TCPT entry of an internal-switching class's transmit channel */
    ZV_status (*intsw_tcpt_update)(ZV_handle class_device, ZV_U16 value);
    /* a class's transmit-statistics entry into its record (ordinary and internal-switching classes), and
       a G.999 stream's receive counters (entries by host address; atm_entry 0: none); without the module
       nothing */
    void (*class_tx_statistics)(uintptr_t tx_entry, void *record);
    void (*intsw_class_tx_statistics)(uintptr_t tx_entry, void *record);
    void (*g999_rx_statistics)(uintptr_t g999_entry, uintptr_t rx_entry, uintptr_t atm_entry, void *record);
    /* the long-packet mode of a 10-gigabit port's device (its long-packet byte) */
    ZV_status (*long_packet_set_mode)(ZV_U32 chip, const struct ZVI_device_record *device);
    /* a multi-priority device's shared 8-FTD block (chip address) back to its list; without the module nothing */
    void (*eqos_block_free)(ZV_U32 chip, ZV_U32 block);
} ZVI_enet_packet_ops;

#ifdef __cplusplus
}
#endif

#endif
