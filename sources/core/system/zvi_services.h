/*
 * The services modules offer each other through the module table: calls one
 * subsystem makes of another where no family verb (core/zvi_family.h) and no
 * phase position (core/system/zvi_modules.h) serves, each with the reason it
 * is shared. A row fills the services it provides (`m.services`,
 * `m.channel_services`); a service no row fills gives the answer its comment
 * states, once, at the caller (core/zvi_object_calls.h).
 *
 * Every service runs under the registry lock held by the public call that
 * reached it; a module must not take it again.
 */
#ifndef ZVI_SERVICES_H
#define ZVI_SERVICES_H

#include <stdint.h>

#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_atm_device_head;
struct ZVI_bd_hooks;
struct ZVI_bd_pair;
struct ZVI_brg_entry;
struct ZVI_channel_block;
struct ZVI_channel_record;
struct ZVI_channel_slot;
struct ZVI_cid_rx;
struct ZVI_device_record;
struct ZVI_enet_packet_ops;
struct ZVI_fifo_manager;
struct ZVI_flow_agg_type_ops;
struct ZVI_fmu_channel;
struct ZVI_host_cid;
struct ZVI_iw_class_flow;
struct ZVI_iw_flow_type_ops;
struct ZVI_iw_port_entry;
struct ZVI_iw_port_table;
struct ZVI_iw_rx_bind;
struct ZVI_iw_rx_ops;
struct ZVI_iw_system_type_ops;
struct ZVI_iw_tx_block;
struct ZVI_mch_commit_record;
struct ZVI_mch_parent;
struct ZVI_memory_map;
struct ZVI_mq_block;
struct ZVI_policer_type_ops;
struct ZVI_pwe3_channel_ops;
struct ZVI_itdm_core;
struct ZVI_qnode_record;
struct ZVI_registry_chip;
struct ZVI_registry_resource_entry;
struct ZVI_resource_table;
struct ZVI_serial_bundle_ops;
struct ZVI_tgu_registry;
struct ZVI_tmr_info;
struct ZVI_trans_ces_view;
struct ZVI_upi_device_part;
struct ZV_data_segment;
struct ZV_data_unit;
struct ZV_policer_limits_atm;
struct ZV_policer_limits_v1;

/* What a transmit binding reads of a CID group (class 6) or transmit CID
   (class 8): the group's channel, the channel whose QAT entry serves the
   group's priority, and the CID queue's words the entry carries. */
typedef struct ZVI_cid_tx {
    ZV_handle channel;       /* the group's transmit channel */
    ZV_handle queue_channel; /* the channel of the group's priority: the group channel for 0, else its PQ
                                block's queue of that priority; 0: the channel has no queue of it */
    ZV_U32 first_word;       /* the chip address of the group's transmit queue descriptor */
    ZV_U32 second_word;      /* a transmit CID: its CID number; a group: 0 */
    ZV_U16 channel_flags;    /* the channel's 16-bit flag word (bit 11: created for interworking) */
    ZV_U8 priority;          /* the group's priority, 0-7 */
    ZV_U8 group_bound;       /* 1: the group is bound (its option byte's bit 3) */
} ZVI_cid_tx;

/* What aal2_cid_tx_mark marks bound. */
#define ZVI_CID_TX_MARK_GROUP 0x1u /* the group (of a CID handle: its group) */
#define ZVI_CID_TX_MARK_CID 0x2u   /* a transmit CID (a group handle has none) */

/* What one module offers the others, where no family verb serves: queueing,
   packet channels, transparent TDM, multilink, IMA and interworking services
   that the generic layers, the host I/O paths and other subsystems call.
   Each comment says who asks, when, and the answer without the module. */
typedef struct ZVI_service_ops {
    /* interworking: ZV_PortCreate after the commit, on a chip with interworking globals: clears the port's
       global statistics block; empty: ZV_OK */
    ZV_status (*iw_port_statistics_reset)(ZV_U32 chip, ZV_U32 port);
    /* interworking: ZV_DeviceEnable, before the serial arbiter opens the device; empty: ZV_OK */
    ZV_status (*iw_device_enable_check)(ZV_handle device);
    /* queueing: 1 when an Ethernet or HSPOS device has its FMU time-of-day source; empty: 0 */
    ZV_U32 (*device_tod_available)(struct ZVI_device_record *record);
    /* queueing: transmit PHY table entries reserved by the device creates (TDI kind 0 ATM, 1 packet);
       empty: ZV_OK (nothing reserved) */
    ZV_status (*tpt_allocate_tdi)(ZV_U32 chip, ZV_U32 kind, ZV_U32 tdi);
    ZV_status (*tpt_allocate_upi)(ZV_U32 chip, ZV_U32 port, ZV_U32 phy);
    /* queueing: a device's transmit PHY table index for the flush; empty: 0 */
    ZV_U32 (*tpt_index_pkt)(ZV_U32 chip, ZV_U32 port, ZV_U32 phy, ZV_U32 zmux_phy);
    ZV_U32 (*tpt_index_atm)(ZV_U32 chip, ZV_U32 port, ZV_U32 phy, ZV_U32 multi_phy, ZV_U32 zmux_phy);
    /* queueing: ZV_DeviceFlush of the transmit queues; empty: ZV_OK (nothing queued) */
    ZV_status (*psu_sw_tq_flush)(ZV_U32 chip, ZV_U32 tpt_index, ZV_U32 rate);
    ZV_status (*psu_hw_tq_flush_on_bus)(ZV_U32 chip, ZV_U32 bus, ZV_U32 fifo);
    ZV_status (*asu_sw_tq_flush)(ZV_U32 chip, struct ZVI_atm_device_head *record, ZV_U32 tpt_index);
    ZV_status (*hier_tq_flush)(ZV_U32 chip, struct ZVI_atm_device_head *record, ZV_U32 tpt_index);
    /* packet channels: the flushes of packet descriptors and HSPI buffers; empty: ZV_OK */
    ZV_status (*pkt_gftd_flush)(ZV_U32 chip, ZV_U32 subtype, struct ZVI_device_record *record);
    ZV_status (*hspi_buffer_flush)(ZV_U32 chip, ZV_U32 buffer, ZV_U32 selector);
    /* packet channels: 1 when the chip runs in HSPI mode; empty: 0 */
    ZV_U32 (*hspi_mode)(ZV_U32 chip);
    /* packet channels: a rate-limited packet device copies its transmit-queue types; empty: ZV_OK */
    ZV_status (*pkt_tq_type_copy)(struct ZVI_device_record *record, void *config, ZV_U32 type);
    /* packet channels: the channel layout's PHY counts of the holder's packet port group (UPI ports 0-3,
       then holder 4 for group 9), written into the group; empty: the counts stay */
    void (*packet_port_phys)(ZV_U32 chip, ZV_U32 holder, ZVI_port_group *group);
    /* interworking: the chip's flow aggregations (the multilink Frame Relay commit sizes its TSNT); empty: 0 */
    ZV_U32 (*iw_max_flow_aggregation)(ZV_U32 chip);
    ZV_U32 (*iw_fiwt_base)(ZV_U32 chip); /* interworking: chip address of FIWT entry 0; empty: 0 (no table) */
    /* multilink: the channel layout's multilink Frame Relay channels; empty: 0 */
    ZV_U32 (*mfr_tx_channels)(ZV_U32 chip);
    ZV_U32 (*mfr_rx_channels)(ZV_U32 chip);
    /* multilink and IMA: ZVI_PortCommit, when the chip's MLPPP / IMA record exists; empty: ZV_OK */
    ZV_status (*mp_system_commit)(ZV_U32 chip);
    ZV_status (*ima_system_commit)(ZV_U32 chip);
    /* transparent TDM: the channel layout: 1 when holder i carries a transparent device of kind 0, 3
       or 4; the ZMUX transparent channels; empty: 0 */
    ZV_U32 (*trans_ces_channels_exist)(ZV_U32 chip, ZV_U32 holder);
    ZV_U32 (*zmux_trans_channels)(ZV_U32 chip);
    /* ZMUX ports: the PHY count of the chip's ZMUX transparent-device record (it sizes the ZMUX SRTS
       table); empty: 0 (the chip has no ZMUX record) */
    ZV_U32 (*zmux_phys)(ZV_U32 chip);
    /* ZMUX ports: a multilink Frame Relay link's port lookup entry of ZMUX line `zmux_id` (PHY bits 10-0,
       device bits 13-11): op 0 checks that it is free (ZV_ERR_MFR_ZMUX_PORT_DUPLICATE), 1 claims it for link
       `number`, 2 clears it; empty: ZV_ERR_ZMUX_PORT_NOT_INIT (no lookup table without the module) */
    ZV_status (*zmux_link_entry)(ZV_U32 chip, ZV_U32 zmux_id, ZV_U32 op, ZV_U32 number);
    /* host I/O: the module's descriptor hooks by data-unit type (core/host_io/zvi_bd.h), read by every send
       and receive; empty: no hook for any type (a send or receive that reaches a type's slot calls nothing) */
    const struct ZVI_bd_hooks *bd_hooks;
    /* interworking multicast: gives back a multicast buffer descriptor of a matrix chain (host address,
       FIFO, bus of virtual bus 15); empty: ZV_ERR_ZDRV (no multicast buffer can exist without the module) */
    ZV_status (*iw_mc_buffers_free)(ZV_U32 chip, uintptr_t bd, ZV_U32 fifo, ZV_U32 bus);
    /* interworking multicast: the FIWT binding of a type 9 or 28 aggregation attaches it to its group (class 27);
       empty: ZV_ERR_HANDLE (no group exists without the module) */
    ZV_status (*iw_mc_group_attach)(ZV_handle group, ZV_handle aggregation);
    /* ---- host send (core/host_io/zvi_host_send.h), under the caller's registry lock ---- */
    /* multilink: ZV_HostSend on an MFR link (class 31); empty: ZV_ERR_HANDLE (no link exists) */
    ZV_status (*mfr_link_send)(ZV_handle link, struct ZV_data_unit *du);
    /* multilink: 1 for a Frame Relay channel of an MFR bundle; empty: 0 */
    ZV_U32 (*mfr_channel)(struct ZVI_channel_record *record);
    /* multilink: the PSU command word of MFR bundle `bundle`, ORed into a packet channel's transmit enable
       or disable (its low byte the mailbox index); empty: 0xFFFFFFFF (the bundle has no command) */
    ZV_U32 (*mfr_bundle_psu_command)(ZV_U32 chip, ZV_U32 bundle);
    /* multilink: a layer-2 HDLC send on a bundle with PPPmux transmit refused; empty: ZV_OK */
    ZV_status (*pppmux_check_l2_host_send)(ZV_handle channel, struct ZVI_channel_record *record);
    /* packet channels: 1 when a transmit channel runs over a shaping group (sent through HSPI); empty: 0 */
    ZV_U32 (*packet_over_shaping_group)(struct ZVI_channel_record *record);
    /* packet channels: the transmit kick of an FTD; empty: ZV_OK (nothing to kick) */
    ZV_status (*ftd_tx_enable)(ZV_U32 chip, struct ZVI_memory_map *memory, struct ZVI_channel_record *record,
                               ZV_U32 ftd);
    /* ATM core: the transmit kick of a CTD; empty: ZV_OK (nothing to kick) */
    ZV_status (*ctd_tx_enable)(struct ZVI_channel_record *record, struct ZVI_memory_map *memory, ZV_U32 handle_low,
                               ZV_U32 chip, ZV_U32 ctd);
    /* Ethernet: the cell limit (53, 54 with the class flag) of a fast channel's multi-class device;
       empty: ZV_ERR_DEVICE (no multi-class device exists) */
    ZV_status (*enet_cell_limit)(ZV_U32 chip, ZV_handle device, ZV_U32 *limit);
    /* Ethernet: a chain handed to a hardware queue through the host-command FIFO
       (ZV_ERR_PREVIOUS_HOST_CMD_DID_NOT_FINISH while it is busy), or by software; empty:
       ZV_ERR_UNIMPLEMENTED (the sender gives the descriptors back) */
    ZV_status (*hw_cmd_fifo_put)(ZV_U32 chip, ZV_U32 bus, ZV_U32 queue, ZV_U32 first, ZV_handle handle,
                                 ZV_U32 size);
    ZV_status (*hw_cmd_sw_put)(ZV_U32 first, ZV_handle handle, ZV_U32 fifo);
    /* queueing: the FMU FIFO of a hierarchical transmit channel; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*hw_channel_fifo_num)(ZV_handle channel, ZV_U32 *fifo);
    /* interworking: the chip's interworking transmit-channel block; empty: ZV_ERR_IW_GLOBAL_UNDEFINED */
    ZV_status (*iw_tx_channels)(ZV_U32 chip, struct ZVI_iw_tx_block *out);
    /* interworking: the flow aggregation an interworking port is bound to; empty: 0 (none) */
    ZV_handle (*iw_port_flow_agg)(ZV_U32 chip, ZV_handle port);
    /* interworking: a routing or NAT port's create and its system's port table (ZVI_IwRoutingPortInitialize):
       the system's table of port records and the flag byte a new record copies (NAT: 0); empty:
       ZV_ERR_UNIMPLEMENTED (no routing or NAT system exists without the routing module) */
    ZV_status (*iw_routing_port_table)(ZV_handle system, struct ZVI_iw_port_table **table, ZV_U8 *flag);
    /* interworking: ZVI_IwRoutingPortModify, the routing fields of a routing or NAT port (system, command mask,
       port entry, ZV_iw_route_port, create), at the port's create (create 1, mask all ones) and
       ZV_IwPortModify (create 0, whatever the mask); empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*iw_routing_port_modify)(ZV_handle system, ZV_U32 mask, struct ZVI_iw_port_entry *entry,
                                        const void *config, ZV_U32 create);
    /* interworking: 1 when a protection-switching aggregation belongs to a 1+1 hierarchy (a bridge port may not
       name it as its destination); empty: 0 */
    ZV_U32 (*iw_protection_1plus1)(ZV_handle aggregation);
    /* interworking binding of a type-21 aggregation to a WRED queue: the queue index of IP fragmentation
       group `group`, while the aggregation is disabled; empty: ZV_ERR_ZDRV_MODULE_UNINITIALIZED */
    ZV_status (*iw_ip_frag_wred_index)(ZV_U32 chip, ZV_U32 group, ZV_U16 index);
    /* interworking: the IP-fragmentation parameter check of the fragmentation group attached to a routing
       aggregation, with the aggregation's L2 header length, IP header allowance and size; empty: ZV_OK (no
       group is ever attached without the module) */
    ZV_status (*iw_ip_frag_group_check)(ZV_handle aggregation, ZV_U32 l2_length, ZV_U32 extra_length,
                                        ZV_U32 mtu);
    /* ATM adaptation: the head of AAL2 transmit CID `index`; empty: NULL (no CID exists) */
    struct ZVI_host_cid *(*aal2_tx_cid)(ZV_U32 chip, ZV_U32 index);
    /* host receive (core/host_io/zvi_host_receive.h), under the caller's lock: */
    /* ATM core: each flagged AAL0 cell taken buffer by buffer (descriptor pair, its segment); empty: ZV_OK */
    ZV_status (*rx_aal0_oam_report)(const struct ZVI_bd_pair *pair, struct ZV_data_segment *segment, ZV_U32 chip);
    /* AAL: the receive rings of a CID group (class 6) or Rx CID (class 7) by index; empty: ZV_ERR_ZDRV (no record) */
    ZV_status (*cid_rx)(ZV_U32 chip, ZV_U32 cls, ZV_U32 index, struct ZVI_cid_rx *out);
    /* AAL: a CID group (class 6) or Rx CID (class 7) as an interworking receive binding reads it: L2IWT entry and
       queue descriptor (host addresses), buffer mode, maximum SDU (outs may be NULL); empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*aal2_cid_iw)(ZV_handle cid, uintptr_t *entry, uintptr_t *descriptor, ZV_U32 *bd_mode, ZV_U32 *max_sdu);
    /* AAL: a bound CID group (class 6) or Rx CID (class 7) starts receiving; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*aal2_cid_bind_enable)(ZV_handle cid);
    /* AAL: a CID group (class 6) or transmit CID (class 8) as a transmit binding reads it; ZV_ERR_INUSE for a
       CID that names no CID in use, ZV_ERR_HANDLE for a missing group or a receive one; empty:
       ZV_ERR_UNIMPLEMENTED (no CID exists without the module) */
    ZV_status (*aal2_cid_tx)(ZV_handle cid, ZVI_cid_tx *out);
    /* AAL: marks a transmit binding's group and CID bound (ZVI_CID_TX_MARK_*), after aal2_cid_tx answered;
       empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*aal2_cid_tx_mark)(ZV_handle cid, ZV_U32 marks);
    /* multilink: receive on a multilink Frame Relay link (class 31); empty: ZV_ERR_HANDLE */
    ZV_status (*mfr_link_receive)(ZV_handle link, struct ZV_data_unit *du);
    /* UPI: the mode byte of UPI port 0-3's record; empty: 0 */
    ZV_U8 (*upi_port_mode)(ZV_U32 chip, ZV_U32 port);
    /* UPI: the free-buffer-pool flag of UPI port 0-3's record (the packet commit skips the HDLC commit of a
       port with it); empty: 0 */
    ZV_U8 (*upi_port_fbp_flag)(ZV_U32 chip, ZV_U32 port);
    /* UPI: the extension flag of UPI port 0-3's record (bit 0 of its interworking extension flags); empty: 0 */
    ZV_U8 (*upi_port_extension)(ZV_U32 chip, ZV_U32 port);
    /* packet channels: a UPI port's packet configuration (mode, ZMUX extension or NULL) and the DLCI hash of
       its packet group, noted at the port create; empty: ZV_OK (nothing to note without the module) */
    ZV_status (*packet_configure_upi)(ZV_U32 chip, ZV_U32 port, ZV_U32 mode, const void *zmux_extension);
    ZV_status (*packet_configure_hash)(ZV_U32 chip, ZV_U32 group);
    /* packet channels: a high-speed POS port's create: with mark 0 the check of the HSPI receive queue node
       (unless the chip uses the L2PI), with mark 1 the chip's HSPI marked used; empty:
       ZV_ERR_DEDICATED_RX_HWQ_QNODE_NOT_CREATED (no HSPI record, so no node) */
    ZV_status (*hspi_upi_port)(ZV_U32 chip, ZV_U32 mark);
    /* packet channels: the commit of a high-speed POS port's devices on the L2PI (transmit and receive PHY
       counts), from the UPI device commit; empty: ZV_OK (no such device without the module) */
    ZV_status (*hspos_l2pi_device_commit)(ZV_U32 chip, ZV_U32 port, ZV_U32 tx_phys, ZV_U32 rx_phys);
    /* packet channels: the Frame Relay receive table entry of a device (types 9 and 11) at its global
       TCPT index; empty: ZV_ERR_UNIMPLEMENTED (no Frame Relay device can exist yet) */
    ZV_status (*fr_create_rgpt)(struct ZVI_device_record *device, ZVI_port_group *group, ZV_U32 index);
    /* multilink: a Frame Relay channel create on an MFR bundle device (class 24, subtype 12): the bundle's
       dummy device for the direction; empty: ZV_ERR_DEVICE (no bundle exists without the module) */
    ZV_status (*mfr_dummy_device)(struct ZVI_registry_resource_entry *slot, ZV_U32 direction, ZV_handle *device,
                                  struct ZVI_device_record **record);
    /* multilink: ZV_DeviceCreate on a multilink Frame Relay bundle (class 31, subtype 1) with its bundle
       device's configuration: the device handle; empty: ZV_ERR_HANDLE (no bundle exists without the module) */
    ZV_handle (*mfr_device_create)(ZV_handle bundle, void *config);
    /* multilink: what the HDLC and Frame Relay channels ask of the bundles' channels and member links
       (layer_2/packet/core/zvi_serial_bundle.h); empty: NULL, no bundle channel exists without the module */
    const struct ZVI_serial_bundle_ops *serial_bundle;
    /* packet channels: the DLCI hash a Frame Relay device in DLCI-hash mode looks up (its port group's: host
       address of entry 0 and mask; subtype 22, a transparent device: the TDM group's hash its multichannel
       devices use), for the interworking hash calls; ZV_ERR_ZDRV, raised, when it has none; empty: ZV_ERR_ZDRV
       (no Frame Relay device without the module) */
    ZV_status (*fr_dlci_hash)(ZV_handle handle, struct ZVI_device_record *device, uintptr_t *table, ZV_U32 *mask);
    /* UPI and TDI: a Frame Relay device in DLCI-hash mode marks its port (UPI 0-3, TDM 4-19); empty:
       nothing kept (no such port exists without its module) */
    void (*port_dlci_hash_set)(ZV_U32 chip, ZV_U32 port);
    /* interworking: the host address of flow aggregation `index`'s 32-byte Frame Relay transmit counters;
       empty: ZV_ERR_IW_FR_TX_STATS_UNDEFINED (no table without the module) */
    ZV_status (*iw_fr_tx_stats)(ZV_U32 chip, ZV_U32 index, uintptr_t *entry);
    /* Ethernet: the offset in its port's Rx channel group of a PHY's receive channel; empty: ZV_ERR_ZDRV (none) */
    ZV_status (*enet_rx_channel_offset)(ZV_U32 phy, ZV_U32 *offset);
    /* interworking: the records the interworking host and log receives read; empty: every lookup gives its
       not-configured answer (core/host_io/zvi_host_receive_iw.cpp) */
    const struct ZVI_iw_rx_ops *iw_rx;
    /* interworking: a port or device create that needs the IW background task asks for it (before the
       commit); empty: ZV_ERR_ZDRV (no interworking background record) */
    ZV_status (*iw_bkgnd_task_enable)(ZV_U32 chip);
    /* pseudowire timing: CES shaping of a type-3 calendar-wheel group; the wheel timing (ZVI_CwConfig) asks
       for the BRG divisor and the 3-bit CES value, the enable opens the group's CES device; empty:
       ZV_ERR_CES_SHAPING_CLOCK_REC_REGISTRY_FOR_QBX_UNDEFINED (no clock-recovery registry without the module) */
    ZV_status (*ces_shaping_cw_config)(ZV_U32 chip, ZV_U32 *divisor, ZV_U32 *extra, ZV_U32 brg);
    ZV_status (*ces_shaping_cw_device_init)(ZV_U32 chip, struct ZVI_device_record *block);
    /* pseudowire timing: a TDM line's DCO (id, line type 0-3, framed) when its transparent device with clock
       recovery is enabled, and its reset when disabled; empty: init ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED, clear ZV_OK */
    ZV_status (*clock_rec_dco_init)(ZV_U32 chip, ZV_U32 dco, ZV_U32 line_type, ZV_U32 framed);
    ZV_status (*clock_rec_dco_clear)(ZV_U32 chip, ZV_U32 dco);
    /* packet channels' layout of the TDM group (ZVI_PacketPortGetLastPhy): */
    /* multilink: the chip's MLPPP bundles; empty: 0 (no MLPPP system) */
    ZV_U32 (*mp_bundles)(ZV_U32 chip);
    /* multilink: when MFR runs on the chip, its first bundle index placed after `mp_bundles` and the PHYs it
       reserves; 1 then; empty: 0 (MFR not initialised) */
    ZV_U32 (*mfr_reserved_phys)(ZV_U32 chip, ZV_U32 mp_bundles, ZV_U16 *phys);
    /* multichannel: the transmit and receive PHYs its devices add; empty: none added */
    void (*mch_phy_additions)(ZV_U32 chip, ZV_U16 *tx, ZV_U16 *rx);
    /* transparent TDM: transparent multichannel device `index` as its multichannel devices read it
       (core/system/zvi_mch_trans.h); empty: ZV_ERR_HANDLE (no transparent multichannel device) */
    ZV_status (*mch_parent)(ZV_U32 chip, ZV_U32 index, struct ZVI_mch_parent *parent);
    /* transparent TDM: a TSAT index of the parent's pool of a frame bit taken (ZVI_TransTsatGet) and given
       back (ZVI_TransTsatFree); empty: ZV_ERR_NO_FREE_CHANNEL / ZV_ERR_ZDRV */
    ZV_status (*mch_tsat_get)(ZV_U32 chip, ZV_U32 index, ZV_U32 frame_bit, ZV_U32 *tsat);
    ZV_status (*mch_tsat_free)(ZV_U32 chip, ZV_U32 index, ZV_U32 frame_bit, ZV_U32 tsat);
    /* transparent TDM: slot numbers mapped to the parent's TMR information nodes and the 32-bit slot mask
       (ZVI_MapSlotsToReg); empty: ZV_ERR_MCH_SLOTS_ALLOCATION */
    ZV_status (*mch_map_slots)(ZV_U32 chip, ZV_U32 index, ZV_U32 n, const ZV_U32 *slots, struct ZVI_tmr_info **nodes,
                               ZV_U32 *count, ZV_U32 *mask);
    /* multichannel: a transparent multichannel device's share of the global record before the commit (line,
       transmit and receive channels, operation mode, protocol, DLCI hash); empty: ZV_ERR_ZDRV (no record) */
    ZV_status (*mch_line_reserve)(ZV_U32 chip, ZV_U32 line, ZV_U32 tx, ZV_U32 rx, ZV_U32 opmode, ZV_U32 protocol,
                                  ZV_U32 hash);
    /* multichannel: a line's first channel index (-1: none) and the transmit FIFO depth; empty: ZV_ERR_ZDRV */
    ZV_status (*mch_line_base)(ZV_U32 chip, ZV_U32 line, ZV_S32 *base, ZV_U32 *depth);
    /* multichannel: the multichannel commit that the transparent commit runs; empty: ZV_OK (none) */
    ZV_status (*mch_commit)(ZV_U32 chip, struct ZVI_memory_map *memory, const struct ZVI_mch_commit_record *record);
    /* ATM core: the TPT queue word and control word of a PSU-served ATM transmit queue (CIR/EIR FTD
       population of ATM channels); empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*atm_tq_index_find)(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 queue, ZV_U32 a,
                                   ZV_U32 b, ZV_U16 *control, ZV_U32 *queue_word);
    /* packet globals: the 10-gigabit long-packet registry of XGI port 36 + index (0-1), read by the L2PI's
       long-packet FIFO and TGU allocation, transmit status and PHY update (NULL outputs are not written);
       empty: ZV_ERR_ZDRV (no long-packet record) */
    ZV_status (*long_pkt_registry_get)(ZV_U32 chip, ZV_U32 index, ZV_U8 *mode, ZV_U8 *tgu, ZV_U8 *fifo);
    ZV_status (*long_pkt_registry_set_tgu)(ZV_U32 chip, ZV_U32 index, ZV_U8 tgu);
    ZV_status (*long_pkt_registry_set_fifo)(ZV_U32 chip, ZV_U32 index, ZV_U8 fifo);
    /* packet FTDs: the chip address of the chip's first free regular FTD, read by the HSPI Ethernet port
       commit for a hierarchical device's TCPT base; empty: 0 (an empty list) */
    ZV_U32 (*ftd_free_head)(ZV_U32 chip);
    /* packet channels: what the Ethernet channels and devices are built on (FTDs, transmit queues, the PSU
       transmit disable, the global TCPT, the HSPI and L2PI tables and statistics, the HSPI-attached device
       create; core/system/zvi_enet_packet.h); empty: each operation's not-configured answer there */
    const struct ZVI_enet_packet_ops *enet_packet;
    /* interworking: ZV_IwFlowAggregationCreate/Modify, the operations of flow-aggregation type `type` (its
       common-field reader, index choice and creator); a row answers NULL for a type it does not serve;
       empty or NULL from every row: the call answers ZV_ERR_UNIMPLEMENTED (index given back) */
    const struct ZVI_flow_agg_type_ops *(*iw_flow_agg_type)(ZV_U32 type);
    /* EFM bonding over G.999: the fast interworking transmit binding of a link's channel, a create (channel,
       drop mode, the link's aggregation); empty: ZV_ERR_UNIMPLEMENTED (no interworking to bind to) */
    ZV_status (*iw_tx_binding_fast_create)(ZV_handle channel, ZV_U32 drop_mode, ZV_U32 aggregation);
    /* EFM bonding over Ethernet: a link's class-0 transmit channel on its Ethernet device (device, the group's
       class-0 queue node; out: the channel), a fast-flow FMU channel counted on the device, not yet bound;
       empty: ZV_ERR_UNIMPLEMENTED (no Ethernet channels to make) */
    ZV_status (*enet_efm_link_channel_create)(ZV_handle device, ZV_handle qnode, ZV_handle *channel);
    /* EFM bonding over G.999: a stream's main device, stream id and rate (its two shaping values, a 64-bit
       committed rate); empty: ZV_ERR_DEVICE (no multi-class devices) */
    ZV_status (*enet_g999_stream_get)(ZV_handle stream, ZV_handle *main, ZV_U32 *stream_id, ZV_U64 *rate);
    /* EFM bonding over G.999: a link's own L1 and L2 groups over its stream and its transmit channel on the L2
       group (queue node), bound to the aggregation and enabled; out: the channel, also when a later step
       fails (the link takes it back); empty: ZV_ERR_UNIMPLEMENTED (no Ethernet channels to make) */
    ZV_status (*enet_efm_g999_link_create)(ZV_handle stream, ZV_handle qnode, ZV_handle aggregation, ZV_handle *channel);
    /* interworking: a transmit channel create on a PQ block takes the queue of one of its priorities
       (ZVI_IwPQChAllocate: block, priority, chip, channel type, device; out: the chip's Tx block), under the
       caller's lock; the Tx channel handle; empty: ZV_ERR_UNIMPLEMENTED (no PQ block can exist) */
    ZV_handle (*iw_pq_ch_allocate)(ZV_handle block, ZV_U32 priority, ZV_U32 chip, ZV_U32 type, ZV_handle device,
                                   struct ZVI_channel_block **tx);
    /* interworking: an ATM transmit channel create on an MQ block takes the queue of one of its levels
       (ZVI_IwMQChAllocate: block, level 0-7, chip, channel type, device; out: the chip's Tx block), under the
       caller's lock; the Tx channel handle; empty: ZV_ERR_MQ_NOT_SUPPORTED (no MQ block can exist) */
    ZV_handle (*iw_mq_ch_allocate)(ZV_handle block, ZV_U32 level, ZV_U32 chip, ZV_U32 type, ZV_handle device,
                                   struct ZVI_channel_block **tx);
    /* interworking: an MQ block's queue base (ZVI_IwMQueueBase; a block inside a PQ block counts from the PQ
       block's base) and, when asked, its record; empty: 0 */
    ZV_U16 (*iw_mq_queue_base)(ZV_handle block, struct ZVI_mq_block **entry);
    /* interworking: ZV_IwFlowStatistics (reset 0) / ZV_IwFlowStatisticsReset (reset 1) of a statistics type whose
       counters a module keeps: that module's worker (aggregation or flow handle, the caller's record); a row
       answers NULL for a type it does not keep; empty or NULL from every row: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*(*iw_flow_statistics)(ZV_U32 type, ZV_U32 reset))(ZV_handle handle, void *stats);
    /* interworking: a GTP or PDCP aggregation joins / leaves statistics group `group` (class 43) at its create,
       modify and delete; empty: add ZV_ERR_HANDLE (no group exists without the module), remove ZV_OK */
    ZV_status (*iw_group_stats_add)(ZV_U32 group, ZV_handle aggregation);
    ZV_status (*iw_group_stats_remove)(ZV_U32 group, ZV_handle aggregation);
    /* interworking: a flow-aggregation delete releases the aggregation's header-suppression context; empty: ZV_OK */
    ZV_status (*iw_phs_trans_delete)(ZV_handle aggregation, void *context);
    /* interworking: a host-queue aggregation's NAT monitor queue (writes FIWT word 14 of the image, answers the
       queue's handle); empty: ZV_ERR_UNIMPLEMENTED (no NAT module) */
    ZV_status (*iw_nat_monitor_queue_create)(ZV_U32 chip, ZV_handle aggregation, ZV_U32 parameter, ZV_U32 *fiwt_words,
                                             ZV_U32 *queue);
    /* interworking: the aggregation's monitor queue `queue` (as the create answered it) given back, its chip
       memory freed; empty: nothing (no queue exists without the NAT module) */
    void (*iw_nat_monitor_queue_delete)(ZV_handle aggregation, ZV_U32 queue);
    /* interworking: the next-hop index of a routing system (class 16, subtype 0) whose first part is enabled with
       option bit 0; empty: ZV_ERR_IW_FLOW_AGG_INVALID_NEXT_HOP (no routing system exists without the module) */
    ZV_status (*iw_routing_next_hop)(ZV_U32 chip, ZV_handle system, ZV_U32 *index);
    /* interworking: an IW host transmit channel create on a routing system (class 16, subtype 0) reads the
       system's part-enable byte and the option bytes of its first and second parts (options[0..2]);
       empty: ZV_ERR_HANDLE (no routing system exists without the module) */
    ZV_status (*iw_routing_options)(ZV_U32 chip, ZV_handle system, ZV_U8 *options);
    /* interworking: the last steps of a PDCP aggregation's delete (host command 11; the entry stays in use);
       empty: ZV_ERR_UNIMPLEMENTED (no PDCP aggregation exists without the module) */
    ZV_status (*iw_pdcp_flow_agg_delete)(ZV_handle aggregation);
    /* interworking: before a delete asks who names an object (ZV_ChannelDelete, the ROHC compressor
       delete): the aggregations the firmware has let go of since their delete (PDCP bearers it linked into
       the release chain) name nothing any more; empty: nothing (no such aggregation exists) */
    void (*iw_flow_aggs_let_go)(ZV_U32 chip);
    /* interworking: ZV_IwFlowAdd/Insert/Modify/Delete, the operations of flow type `type` served outside the
       interworking core (routes 0, 1, MPLS 3, switching 4, 5, classifier rules 6); a row answers NULL for a
       type it does not serve; empty or NULL from every row: the call answers ZV_ERR_UNIMPLEMENTED (no such
       system or rule exists without the module) */
    const struct ZVI_iw_flow_type_ops *(*iw_flow_type)(ZV_U32 type);
    /* interworking: ZV_IwSystemCreate and every call on an existing system, the operations of the system family
       of type `type` outside bridging (routing 0, MPLS 3, switching 4, 5, 7, 17, NAT 8: entry, create, blocks,
       modify, delete); a row answers NULL for a type it does not serve; empty or NULL from every row: no such
       system exists (its create answers ZV_ERR_UNIMPLEMENTED, its calls ZV_ERR_IW_SYSTEM_NOT_INITIALIZED) */
    const struct ZVI_iw_system_type_ops *(*iw_system_type)(ZV_U32 type);
    /* interworking: a classifier rule's use (delta +1 / -1) of PHS index `index` of an aggregation that has a
       PHS table, kind 1 written, 2 pending; empty: nothing (no PHS table exists without the module) */
    void (*iw_phs_index_use)(ZV_handle aggregation, ZV_U32 index, ZV_U32 kind, ZV_S32 delta);
    /* pseudowire timing: CES shaping of an Ethernet transmit channel (shaping type 128-254): the check of
       the channel's configuration (configuration, direction, L2PI used, queue node, wheel id, device flow
       mode, group mode, interworking mode) before anything is taken, and the channel's CES set-up at the end
       of its create (chip, configuration, device, channel record, first BD, transmit queue, shaping group,
       queue node); empty: ZV_ERR_CES_SHAPING_NOT_ENABLED (no CES shaping without the module) */
    ZV_status (*ces_shaping_check)(const void *config, ZV_U32 direction, ZV_U32 l2pi, ZV_handle qnode, ZV_U8 wheel,
                                   ZV_U32 flow_mode, ZV_U32 group_mode, ZV_U32 iw_mode);
    ZV_status (*ces_shaping_channel_init)(ZV_U32 chip, const void *config, struct ZVI_device_record *device,
                                          struct ZVI_channel_record *record, ZV_U32 bd, ZV_U32 tq, ZV_handle group,
                                          ZV_handle qnode);
    /* interworking receive bindings (iw/core/zvi_iw_rx_binding.h), the services of system families not built
       yet: routing and NAT, MPLS and switching (types 4, 5, 7, 17) fill the new L2IWT entry of the binding
       record; CESoP and iTDM make the whole binding; empty: ZV_ERR_UNIMPLEMENTED (no such system exists) */
    ZV_status (*iw_routing_rx_bind)(struct ZVI_iw_rx_bind *bind);
    ZV_status (*iw_mpls_rx_bind)(struct ZVI_iw_rx_bind *bind);
    ZV_status (*iw_switching_rx_bind)(struct ZVI_iw_rx_bind *bind);
    ZV_status (*iw_cesop_rx_bind)(struct ZVI_iw_rx_bind *bind);
    ZV_status (*iw_itdm_rx_bind)(struct ZVI_iw_rx_bind *bind);
    /* interworking transmit bindings of types 3 (CESoP) and 4 (iTDM): the create and the modify are separate
       entries, so a modify's mask never decides that a binding is made; empty: ZV_ERR_UNIMPLEMENTED (no such
       channel exists without the module) */
    ZV_status (*iw_cesop_tx_bind)(ZV_handle channel, void *config);
    ZV_status (*iw_cesop_tx_modify)(ZV_handle channel, ZV_U32 mask, void *config);
    /* transparent TDM: what CESoP asks of a PWE3 channel (core/system/zvi_cesop.h); empty: NULL, no PWE3
       channel exists (CESoP answers as for a handle without a channel record) */
    const struct ZVI_pwe3_channel_ops *pwe3_channel;
    ZV_status (*iw_itdm_tx_bind)(ZV_handle channel, void *config);
    ZV_status (*iw_itdm_tx_modify)(ZV_handle channel, ZV_U32 mask, void *config);
    /* 1 when the chip runs iTDM (ZVI_ItdmInitialized), whose tables the TDM switch would share; empty: 0 */
    ZV_U32 (*itdm_initialized)(ZV_U32 chip);
    /* the chip's iTDM record as the iTDM channels read it (core/system/zvi_itdm.h); empty: NULL (no iTDM) */
    struct ZVI_itdm_core *(*itdm_record)(ZV_U32 chip);
    /* an iTDM binding's update of its channel: receive (aggregation and its flow) or transmit (aggregation 0,
       the flow); `create` 1 makes the binding, 0 modifies the receive binding made before (aggregation 0 keeps
       the bound one); empty: ZV_ERR_UNIMPLEMENTED (no iTDM channel exists without the transparent row) */
    ZV_status (*itdm_channel_update)(ZV_handle channel, ZV_handle qnode, ZV_handle aggregation, ZV_handle flow,
                                     ZV_U32 create);
    /* transmit binding type 6: the PWE3 update of an AAL0 channel's TCPT entry (word, flag); empty:
       ZV_ERR_UNIMPLEMENTED (no PWE3 channel over AAL0 exists without the module) */
    ZV_status (*iw_pwe3_aal0_tcpt_update)(ZV_handle channel, ZV_U32 word, ZV_U8 flag);
    /* pseudowire: the CESoP tables a PWE3 channel reaches (port interface 1 ZMUX, 2 TDM ports), by item (ZVI_CESOP_PW_*, core/system/zvi_cesop.h): 0/1 the QAT/L2IWT chip base, 2/3 the host address of QAT/L2IWT entry `index`, 4/5 OOBC/ABS index `index` back on its list, 6 an ABS index taken, 7 ABS entry `index` written, 8 the jitter max threshold `index` into an aggregation's FIWT entry; empty: ZV_ERR_ZDRV (no CESoP record) */
    ZV_status (*iw_cesop_pwe3_table)(ZV_U32 chip, ZV_U32 port_interface, ZV_U32 item, ZV_U32 index, uintptr_t *value);
    /* ATM core: what PWE3 reads and rewrites of an ATM channel (class 1 or 2) while it is disabled, by `item`:
       0 answers 1 while the channel is disabled, else 0; 1 the host address of its 32-byte TCPT (class 2) or RCPT
       (class 1) entry of port group 0; 2 the host address of its cell-header word (TCPT word 7, or byte 36 of its
       extended entry when its header mode byte is 1); 3 its VP/VC word; 4 1 when it has the IW background option;
       5 the ATM module record's option word (ZV_ERR_CONFIG without the record); 6 the host address of its option
       word (host order); 7 the host address of its bound PWE3 aggregation word (host order, 0: none); 8 the host
       address of its 32-byte entry of port group 0's transmit-channel table; 9 and 10 (any channel) the chip
       addresses port group 0's record holds in its words 16 and 30; empty: ZV_ERR_CHANNEL (no ATM channel, and
       no ATM table of port group 0, exists without the module) */
    ZV_status (*atm_pwe3_channel)(ZV_handle channel, ZV_U32 item, uintptr_t *value);
    /* every transmit binding, before its type: the CES-shaping check of the channel (a binding of type 9 needs
       a CES-shaped channel); empty: ZV_OK (no channel uses it without the module) */
    ZV_status (*ces_tx_binding_check)(ZV_handle channel, ZV_U32 type);
    /* interworking classifiers: a multi-field rule's action written through to its entry of the multi-field
       action table (system, action-entry index, table kind, code, operand, second and third operand, rule),
       and its extended result (system, high, low, rule); empty: ZV_ERR_UNIMPLEMENTED (no multi-field table) */
    ZV_status (*iw_mfc_action_entry)(ZV_handle system, ZV_U32 index, ZV_U32 kind, ZV_U32 code, ZV_U32 operand,
                                     ZV_U32 operand2, ZV_U32 operand3, struct ZVI_iw_class_flow *rule);
    ZV_status (*iw_mfc_extended_result)(ZV_handle system, ZV_U32 high, ZV_U32 low, struct ZVI_iw_class_flow *rule);
    /* header suppression: the 16-bit PHS value of entry `index` of an aggregation's PHS table, read by a rule's
       extended action encoding; empty: ZV_ERR_IW_FLOW_AGG_PHS_UNITIALIZED (no PHS table without the module) */
    ZV_status (*iw_phsi_index)(ZV_handle aggregation, ZV_U32 index, ZV_U16 *value);
    /* Ethernet: bytes of an Ethernet channel's context that interworking reads (receive channel: a bound IW port may keep a generic default aggregation; held by a classification-engine interface); empty: 0 */
    ZV_U8 (*enet_channel_generic_default)(struct ZVI_channel_record *record);
    ZV_U8 (*enet_channel_pce)(struct ZVI_channel_record *record);
    /* packet channels: 1 while a high-speed POS port uses the chip's HSPI (its commit and FIFO allocators act); empty: 0 */
    ZV_U32 (*hspi_in_use)(ZV_U32 chip);
    /* UPI: 1 when UPI port 0-3 asks for a layer-2 background work list, with the list's entries; empty: 0 (no port asks) */
    ZV_U32 (*upi_l2_bkgnd)(ZV_U32 chip, ZV_U32 port, ZV_U32 *entries);
    /* UPI: the host address of that list's first entry, kept in the port's record once the commit allocated it; empty: nothing kept */
    void (*upi_l2_bkgnd_first)(ZV_U32 chip, ZV_U32 port, uintptr_t first);
    /* UPI: a packet device's PHY entered on its port's sides (ZVI_UpiRegConfig: port, PHY, flag, transmit and receive words, slave addresses); empty: ZV_ERR_PORT (no UPI port exists) */
    ZV_status (*upi_reg_config)(ZV_U32 chip, ZV_U32 port, ZV_U32 phy, ZV_U32 flag, ZV_U32 tx, ZV_U32 rx, ZV_U32 tx_slave, ZV_U32 rx_slave);
    /* UPI: a device's enable (1) or disable (0) by its port's mode (ZVI_DeviceEnableUpi / ZVI_DeviceDisableUpi); empty: ZV_OK */
    ZV_status (*upi_device_switch)(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction, ZV_U32 enable);
    /* packet channels: the UPI hardware part of a POS, Frame Relay or high-speed POS device's record; empty: NULL (no such device) */
    struct ZVI_upi_device_part *(*upi_pkt_device_part)(struct ZVI_device_record *device);
    /* packet channels: the UPI device commit's packet devices of a port (Tx span, Rx span, slot of PHY 0); empty: ZV_OK */
    ZV_status (*upi_pkt_commit)(ZV_U32 chip, ZV_U32 port, ZV_U32 tx_span, ZV_U32 rx_span, ZV_U32 first_slot);
    /* packet channels: the UPI port's transmit enable of a POS or Frame Relay device (modes 1, 5); empty: ZV_OK */
    ZV_status (*upi_pos_tx_enable)(ZV_U32 chip, ZV_U32 port, struct ZVI_device_record *device);
    /* packet channels: the transmit enable of the POS device of a per-PHY port's PHY (modes 13, 14); empty: ZV_OK */
    ZV_status (*upi_per_phy_pos_tx_enable)(ZV_U32 chip, ZV_U32 port, struct ZVI_device_record *device);
    /* packet channels: 1 for a Frame Relay device of a UPI port with range lookup; empty: 0 */
    ZV_U32 (*upi_fr_range_lookup)(const struct ZVI_device_record *device);
    /* packet channels: the DLCI lookup byte (lookup mode) of a Frame Relay device of a UPI port; empty: 0 */
    ZV_U32 (*upi_fr_lookup_byte)(const struct ZVI_device_record *device);
    /* packet channels: a ZMUX HDLC or Frame Relay device entering its line's lookup entry: a Frame Relay device's
       DLCI lookup, then the packet set-up with its device number in its port's packet group (ZVI_PktDeviceSetup);
       empty: ZV_OK (without the packet channels no packet device exists) */
    ZV_status (*zmux_pkt_device_setup)(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 number);
    /* packet channels: a port group's global TCPT block of `count` entries, its ATM half when atm is 1
       (ZVI_PktGlobalTcptAlloc); empty: ZV_OK (without the packet channels no device reads the block) */
    ZV_status (*pkt_global_tcpt_alloc)(ZV_U32 chip, ZV_U32 count, ZVI_port_group *group, ZV_U32 atm);
    /* ATM: the UPI hardware part of an ATM device's record; empty: NULL (no such device) */
    struct ZVI_upi_device_part *(*upi_atm_device_part)(struct ZVI_device_record *device);
    /* ATM: the UPI device commit's ATM steps of a port: the cell timers from the port's four polling rates,
       then the firmware tables (Rx span, slot of PHY 0); empty: ZV_OK */
    ZV_status (*upi_atm_hw_commit)(ZV_U32 chip, ZV_U32 port, const ZV_U32 *rates);
    ZV_status (*upi_atm_fw_commit)(ZV_U32 chip, ZV_U32 port, ZV_U32 rx_span, ZV_U32 first_slot);
    /* ATM: the UPI port enable of an ATM device (modes 0, 6, 10): receive, its VC resolution table's check;
       transmit, its enhanced-QoS enable or transmit set-up; empty: ZV_OK */
    ZV_status (*upi_atm_rx_check)(ZV_U32 chip, ZV_U32 port, struct ZVI_device_record *device);
    ZV_status (*upi_atm_tx_enable)(ZV_U32 chip, ZV_U32 port, struct ZVI_device_record *device);
    /* ATM: a ZMUX ATM device's transmit set-up when it enters the port lookup table, and its extended-header
       lookup flag; empty: ZV_OK, flag 0 */
    ZV_status (*upi_atm_zmux_setup)(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 *ext_header);
    /* ATM: a ZMUX ATM device's modify command 0x1, tx_param and tx_bit_rate into the device; empty: ZV_ERR_DEVICE
       (no ATM device exists) */
    ZV_status (*upi_atm_zmux_tx)(struct ZVI_device_record *device, ZV_U32 tx_param, ZV_U32 tx_bit_rate);
    /* ATM: host address of the PHY statistics block of ATM lookup group 0-5; empty: 0 (none) */
    uintptr_t (*atm_phy_stats)(ZV_U32 chip, ZV_U32 group);
    /* ATM: the devices of per-PHY UPI ports (modes 11, 13, 14): create (1) or pre-allocation (0) (port, PHY,
       type, configuration), enable (1) or disable (0) by the device's slot, the ATM part of a slot's device;
       empty: ZV_ERR_UNIMPLEMENTED, ZV_OK, NULL */
    ZV_handle (*upi_per_phy_device)(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config, ZV_U32 create);
    ZV_status (*upi_per_phy_switch)(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction,
                                    ZV_U32 enable);
    struct ZVI_device_record *(*upi_per_phy_atm)(struct ZVI_device_record *device);
    /* ATM: the POS part of a per-PHY slot's device (modes 13, 14), and the delete of a per-PHY device that is
       its PHY's POS device; empty: NULL, ZV_ERR_UNIMPLEMENTED */
    struct ZVI_device_record *(*upi_per_phy_pkt)(struct ZVI_device_record *device);
    ZV_status (*upi_per_phy_remove)(ZV_handle device);
    /* packet channels: the HDLC record of a POS device on a per-PHY UPI port's PHY (configuration
       ZV_device_upi_pos): create 0 makes and fills it as a POS create does but hangs it on no slot (the per-PHY
       devices keep *record and release it with free()), 1 finishes its creation; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*upi_per_phy_pos)(ZV_handle port, ZV_U32 phy, const void *config, struct ZVI_device_record **record,
                                 ZV_U32 create);
    /* transparent TDM: the ZMUX interface's transparent devices: their registry from the port's extension,
       their commit, their count; empty: ZV_OK, ZV_OK, 0 (none) */
    ZV_status (*zmux_trans_init)(ZV_U32 chip, ZV_U32 port, const void *extension);
    ZV_status (*zmux_trans_commit)(ZV_U32 chip);
    ZV_U32 (*zmux_trans_devices)(ZV_U32 chip);
    /* ZMUX ports: the lookup entry of line (phy, device) of a transparent device: op 0 claims it (ZV_ERR_DUPLICATE in
       use), ops 0-2 write device `number`, `bits` and the protocol byte (1: transparent, else not routed), op 3 sets,
       4 clears `bits`, 5 frees it; empty: ZV_ERR_ZMUX_PORT_NOT_INIT (no lookup table without the module) */
    ZV_status (*zmux_trans_entry)(ZV_U32 chip, ZV_U32 phy, ZV_U32 device, ZV_U32 op, ZV_U32 number, ZV_U32 bits);
    /* circuit-emulation peripheral data (ZV_SysPeripheralInit types 0-2) of a UTOPIA port: kind 0 one word,
       1 two, other kinds one; empty: ZV_ERR_PORT (no UPI port record without the module) */
    ZV_status (*upi_ces_peripheral)(ZV_handle port, ZV_U32 kind, const ZV_U32 *data);
    /* what a UTOPIA port keeps for circuit emulation: the chip whose CES it serves, its host-CAS (frames, table),
       adaptive-table (CES area) and SRTS-table words, NULL where not given; empty: chip 255, NULLs (no port) */
    ZV_status (*upi_ces_parameters)(ZV_U32 chip, ZV_U32 port, ZV_U32 *ces_chip, ZV_U32 **cas, ZV_U32 **ces_area,
                                    ZV_U32 **srts);
    /* the same for a TDM port: the chip's transparent CES record takes two words (type 1 only); empty:
       ZV_ERR_ZDRV (no transparent record without the module) */
    ZV_status (*trans_ces_peripheral)(ZV_handle port, ZV_U32 type, const ZV_U32 *data);
} ZVI_service_ops;

/* What the generic channel API, the queue nodes and the packet and ATM
   channel set-ups ask of the modules outside the channel families: the
   interworking pieces of a channel's delete and queue depth, the IW mode
   word of the queue nodes, the queueing lookups of shaping groups and FMU
   state, and the FMU channel set-up's questions to the packet and ATM
   contexts. */
typedef struct ZVI_channel_service_ops {
    /* ---- interworking ---- */
    /* ZV_ChannelDelete of a channel holding a priority-queue count: the count given back; empty: ZV_OK */
    ZV_status (*iw_pq_counter_decrement)(ZV_U32 reference);
    /* ZV_ChannelDelete of a channel holding a WRED statistics entry: the entry back at the head of the
       chip's WRED free list; empty: ZV_OK (the chip has no WRED statistics block) */
    ZV_status (*iw_wred_entry_free)(ZV_U32 chip, ZV_U32 reference);
    /* ZV_ChannelDelete of a transmit channel, before its record goes: the channel leaves its statistics
       bundle, and `frames` it still held are taken off the bundle's queued-frame count; empty: ZV_OK */
    ZV_status (*iw_bundle_channel_delete)(ZV_handle channel, ZV_U32 frames);
    /* ZV_ChannelQDepth of a Tx channel counted by its queue-address-table entry; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*iw_qat_counter_get)(ZV_U32 chip, ZV_handle channel, ZV_U32 *depth);
    /* ZV_ChannelStatistics of a flow-aggregation handle (classes 13, 14): the aggregation's output
       handle; empty: ZV_ERR_HANDLE (no aggregation exists) */
    ZV_status (*iw_flow_agg_output)(ZV_handle aggregation, ZV_handle *output);
    /* ZV_QNodeCreate of the IW logging queue: test (check) and set bits of the chip's IW mode word;
       empty: 0 / nothing kept */
    ZV_U32 (*iw_modes_check)(ZV_U32 chip, ZV_U32 bits);
    void (*iw_modes_set)(ZV_U32 chip, ZV_U32 bits);
    /* ZV_QNodeCreate of an IW overflow queue: the node and its pool's type into the chip's IW
       overflow record; empty: nothing kept */
    void (*iw_overflow_set)(ZV_U32 chip, struct ZVI_qnode_record *node, ZV_U32 pool_type);

    /* ---- packet channels ---- */
    /* ZVI_ChannelDeviceHandle of a multichannel device (types 10, 11): chip, index, kind;
       empty: ZV_ERR_DEVICE */
    ZV_handle (*mch_device_handle)(ZV_U32 chip, ZV_U32 index, ZV_U32 kind);
    /* ZVI_GetSecL2Protocol: 1 when the packet channel runs over a shaping group; empty: 0 */
    ZV_U32 (*over_shaping_group)(ZV_handle channel);
    /* ZVI_GetSecL2Protocol: 1 when the UPI port runs mode 2 with its first characteristic's bit 18;
       empty: 0 */
    ZV_U32 (*upi_secondary_l2)(ZV_U32 chip, ZV_U32 port);
    /* ZV_QNodeCreate with option bit 9: the FIFO of the HSPI buffer-pool binding into the node;
       empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*hspi_qnode_fbp_set)(ZV_U32 chip, struct ZVI_qnode_record *node, ZV_U32 option);
    /* ZVI_PktChannelEnable, the packet channels' enable: the Ethernet enable (receive channels, and the
       protocol part of a fast channel's, HDLC ones included) and the Frame Relay receive enable;
       empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*enet_channel_enable)(ZV_handle channel);
    ZV_status (*fr_channel_enable)(ZV_handle channel);
    /* The internal-switching flow aggregation's transmit function: 1 for a transmit channel of an
       internal-switching class device, else 0 or the lookup's error; empty: 0 (no such channel) */
    ZV_status (*enet_intsw_channel_verify)(ZV_handle channel);
    /* ZV_IwRxBindingCreate of a Frame Relay receive channel: the binding's gap into the channel's receive
       entry and the receive pool's buffer size into its device's; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*fr_rx_iw_update)(ZV_handle channel, ZV_U8 gap, ZV_U16 buffer_size);
    /* ZV_IwRxBindingCreate / Modify of an HDLC receive channel joining (join 1) or leaving (0) the system's
       receive list: the binding's buffer size, receive limit and FIFO into the channel's receive entry;
       empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*hdlc_rx_iw_bind)(ZV_handle channel, ZV_U32 join, ZV_U16 buffer_size, ZV_U32 fifo);
    /* ZVI_PktChannelEnable of a Frame Relay channel of an MFR bundle: clears its group descriptor's
       stop; empty: ZV_ERR_UNIMPLEMENTED (no bundle channel can exist) */
    ZV_status (*mfr_tx_channel_clear_gchd)(struct ZVI_channel_record *record);

    /* ---- ATM core and adaptation ---- */
    /* ZV_ChannelModify of an enabled channel: the forced disable; empty: ZV_ERR_CH_NOT_DISABLED */
    ZV_status (*atm_brute_force_disable)(ZV_handle channel, struct ZVI_channel_record *record);
    /* ZV_ChannelStatus item 3: the transmit underrun indication; empty: 0 */
    ZV_U32 (*atm_tx_underrun)(ZV_handle channel, struct ZVI_channel_record *record);
    /* A transmit binding of an ATM channel: the two queue words of its QAT entry, the flow descriptor and
       second flow descriptor its context keeps (0 when the ATM scheduler serves its CTDs); a handle without
       a transmit context in use and the empty position: ZV_OK, the words untouched */
    ZV_status (*atm_tx_queue_words)(ZV_handle channel, ZV_U32 *first, ZV_U32 *second);
    /* ZV_QNodeStatus items 1 and 2: the sixteen u16 values of the ATM record's buffer-count entry
       `index`; empty: ZV_ERR_CONFIG (the chip has no ATM record) */
    ZV_status (*atm_qnode_counts)(ZV_U32 chip, ZV_U32 index, ZV_U16 *values);
    /* ZV_ChannelQDepth / ZV_ChannelMaxQDepth of AAL2 CID handles (classes 6 and 8);
       empty: ZV_ERR_HANDLE (no CID exists) */
    ZV_status (*aal2_qdepth)(ZV_handle cid, ZV_U32 *depth);
    ZV_status (*aal2_max_qdepth)(ZV_handle cid, ZV_U32 *depth);
    /* ZV_QNodeCreate of a CES queue: chip, handle, the node, configuration; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*ces_qnode_create)(ZV_U32 chip, ZV_handle node, struct ZVI_qnode_record *record, void *config);
    /* a CES queue node as a transparent channel reads it: bus code, attribute byte, descriptors per ring, buffer
       size; empty: ZV_ERR_QNODE (no CES queue node without the module) */
    ZV_status (*ces_qnode_params)(const struct ZVI_qnode_record *node, ZV_U32 *bus, ZV_U32 *attribute, ZV_U32 *bds,
                                  ZV_U32 *buffer_size);
    /* ZV_CesChannelCreate/Modify: the transparent channel's side, by op (core/system/zvi_trans_ces.h);
       empty: ZV_ERR_CHANNEL (no transparent channel exists without the module) */
    ZV_status (*trans_ces_channel)(ZV_handle channel, ZV_U32 op, struct ZVI_trans_ces_view *view);
    /* ZVI_ChannelDeviceHandle: the subtype of IMA devices (the chip's IMA record); empty: 0 */
    ZV_U32 (*ima_device_subtype)(ZV_U32 chip);

    /* ---- multilink and bonding ---- */
    /* ZVI_ChannelDeviceHandle of a multilink Frame Relay bundle device (type 12); empty: ZV_ERR_DEVICE */
    ZV_handle (*mfr_device_handle)(ZV_U32 chip, ZV_U32 index);
    /* ZVI_ChannelDeviceHandle: the subtype of the chip's G.bond group handles
       (the bonding port, packet-scheduled or not); empty: 0 */
    ZV_U32 (*bonding_group_subtype)(ZV_U32 chip);

    /* ---- queueing ---- */
    /* ZV_ChannelCreate over a shaping group: the L2 group's owning device; empty: ZV_ERR_HANDLE
       (no shaping group exists) */
    ZV_status (*fmu_l2_group_device)(ZV_handle group, ZV_handle *device);
    /* ZV_ChannelStatus item 4: the channel's FMU information into out; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*fmu_hw_info)(ZV_U32 chip, ZV_handle channel, ZV_U32 *out);
    /* ZV_QNodeStatus of a hierarchical queue: the FMU L3 counter and L3 index of a buffer pool;
       empty: ZV_OK with counter 0 and index 255 */
    ZV_status (*fmu_fbp_l3_counter)(ZV_U32 chip, ZV_handle pool, ZV_U32 *counter, ZV_U32 *l3);

    /* ---- what the FMU's channel set-up asks of the packet and ATM modules, whose contexts carry the
       FMU's part (ZVI_fmu_channel) ---- */
    /* hierarchical channel set-up: mode 3 sets bit 5 (over a shaping group) of the packet (HDLC,
       Ethernet) or ATM context's FMU mode word; empty: nothing kept (no such channel can exist) */
    void (*pkt_fmu_mode_set)(struct ZVI_fmu_channel *context, ZV_U32 mode);
    void (*atm_fmu_mode_set)(struct ZVI_fmu_channel *context, ZV_U32 mode);
    /* then value << 4 ORed into the same word: 1 hardware FIFO, 0 software descriptor; empty: nothing kept */
    void (*pkt_fmu_channel_mode_set)(struct ZVI_fmu_channel *context, ZV_U32 value);
    void (*atm_fmu_channel_mode_set)(struct ZVI_fmu_channel *context, ZV_U32 value);
    /* a channel of a software-mode L2 group: its FTD set up on a software descriptor (the context's
       descriptor word); group, shaping type, slot, chip, device value, channel, context, descriptor
       byte, FTD argument, device, shaping parameters; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*pkt_channel_ftd_init)(ZV_handle group, ZV_U8 type, ZV_U8 slot, ZV_U32 chip, ZV_U32 device_value,
                                      ZV_handle channel, struct ZVI_fmu_channel *context, ZV_U8 descriptor_byte,
                                      void *ftd_argument, struct ZVI_device_record *device, const void *params);
    /* hierarchical channel set-up: 1 when the chip's L2PI is in use (capability 85 readable and
       non-zero); empty: 0 */
    ZV_U32 (*l2pi_used)(ZV_U32 chip);
    /* and, on an enabled device, its L2PI transmit status: device, interface mode, second value,
       the device's third L2PI byte, 0; empty: ZV_OK (no L2PI to program) */
    ZV_status (*l2pi_tx_status_set)(struct ZVI_device_record *device, ZV_U32 if_mode, ZV_U32 second, ZV_U32 byte,
                                    ZV_U32 zero);
} ZVI_channel_service_ops;

#ifdef __cplusplus
}
#endif

#endif
