/*
 * Operation records of the optional modules that an application adds at run
 * time: its init function (passed to ZV_ModuleInit) installs the module's
 * record in the chip's registry entry of that kind, and the system commit,
 * the resource allocation, the serial allocation and driver release call it
 * through the named slots below.
 *
 *   kind                          entry  commit           other positions
 *   link aggregation              45     commit (opt.)    serial allocation
 *   EFM bonding                   43     port commit (opt.) allocation (required)
 *   EFM bonding over Ethernet     46     commit (opt.)    allocation (required), serial allocation
 *   PTP                           86     commit (opt.)    driver release (opt.)
 *   ROHC                          87     commit (opt.)    allocation (required)
 *   MMB-IPHC                      88     commit (opt.)
 *   G.bond                        41     port commit (opt.) allocation (required), ATM lookups (opt.),
 *                                                          device rate limit (opt.)
 *   slow-protocol manager         93     -                allocation (opt.)
 *   policer                       103    commit (req.)    allocation (required)
 *   congestion                    104    commit (req.)
 *   PCE                           105    commit (req.)
 *   GPE                           106    commit (req.)
 *
 * A kind's record may be the head of its module's larger record: the
 * policer module's (ZVI_policer_module, core/zvi_policer.h) begins with its
 * ZVI_policer_ops, the ROHC and MMB-IPHC modules' records with their kinds'
 * (read by the core through zvi::slot::RohcHead and MmbIphcHead); the core
 * reads only the head.
 *
 * An empty optional slot is skipped; an empty required slot of an installed
 * record is a driver fault, ZV_ERR_ZDRV, raised where the slot is called
 * (a commit under the kind's commit step name).
 *
 * Each kind is the record of its registry slot (core/zvi_registry_slots.h:
 * zvi::slot::Policer, ...), installed and read only through it:
 *
 *     zvi::install<zvi::slot::Ptp>(ZVI_SITE, chip, &kPtpOps);      // the module's init
 *     if (const ZVI_ptp_ops *ptp = zvi::find<zvi::slot::Ptp>(chip)) // NULL: none installed
 *
 * The record stays the module's: the registry keeps a pointer to it, read
 * only. Nothing here takes the registry lock: callers hold it.
 */
#ifndef ZVI_MODULE_RECORDS_H
#define ZVI_MODULE_RECORDS_H

#include "core/system/zvi_modules.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_device_record;
struct ZVI_host_ring;
struct ZVI_port_group;
struct ZV_iw_data_return;
struct ZV_data_unit;

typedef ZV_status (*ZVI_chip_op)(ZV_U32 chip);
typedef ZV_status (*ZVI_alloc_op)(ZVI_alloc_context *a);
typedef ZV_status (*ZVI_alloc_phase_op)(ZVI_alloc_context *a, ZV_U32 phase);

typedef struct ZVI_link_aggregation_ops {
    ZVI_chip_op commit; /* "ZVI_DriverLinkAggregationCommit", first of the module phase */
    /* serial allocation: the groups, each with the device record that gets a CFU transmit entry */
    ZV_U32 (*group_count)(const struct ZVI_link_aggregation_ops *self);
    struct ZVI_device_record *(*device_of_group)(ZV_U32 chip, ZV_U32 group);
    /* ZV_HostSend on a link-aggregation group (class 46); without it: ZV_ERR_ZDRV */
    ZV_status (*send)(ZV_handle group, struct ZV_data_unit *du);
    /* 1 when the device is a member of one of the module's groups (the EFM
       bonding link add refuses it); without it no device is a member */
    ZV_U32 (*member)(ZV_U32 chip, ZV_handle device);
} ZVI_link_aggregation_ops;

/* EFM bonding (entry 43) and EFM bonding over Ethernet (entry 46). */
typedef struct ZVI_efm_bonding_ops {
    ZVI_chip_op commit;    /* entry 46: "ZVI_DriverEfmBondingEnetCommit"; entry 43: last of ZVI_PortCommit */
    ZVI_alloc_op rx_fifos; /* request phase, after the wheels and G.bond */
    ZVI_alloc_op request;  /* request phase: the module's TGU requests */
    ZVI_alloc_op program;  /* programming phase: the granted TGUs */
    /* entry 46, serial allocation: the groups and their device records */
    ZV_U32 (*group_count)(const struct ZVI_efm_bonding_ops *self);
    struct ZVI_device_record *(*device_of_group)(ZV_U32 chip, ZV_U32 group);
    /* event class 41 (signal context): the module's event handler with the event's serial index and the
       path's receive, transmit and status callbacks; optional: without it the event is consumed */
    void (*dispatch_event)(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial, ZV_callback tx,
                           ZV_callback rx, ZV_callback st);
    /* entry 46: the fast transmit binding of a channel on one of the module's groups (channel record, binding
       kind, value); optional: without it the binding has nothing more to record */
    ZV_status (*tx_binding)(struct ZVI_channel_record *record, ZV_U32 kind, ZV_U32 value);
} ZVI_efm_bonding_ops;

typedef struct ZVI_ptp_ops {
    ZVI_chip_op commit;  /* "ZVI_DriverPtpCommit" */
    ZVI_chip_op release; /* driver release, first: the module of the chip */
    /* ZV_HostSend on a PTP domain (class 41): the handle to send on (an error status ends the send)
       and the two tag words of the fast-channel send; without it: ZV_ERR_ZDRV */
    ZV_handle (*tx_adjust)(ZV_handle domain, struct ZV_data_unit *du, ZV_U32 *tag1, ZV_U32 *tag2);
    /* the host receive of a time-stamped interworking frame: (chip, the application's data return or
       NULL, the receive header's host address or 0, the data unit or NULL, the descriptor's refilled
       word +8, the frame flags); an installed record without it: ZV_ERR_ZDRV */
    ZV_status (*data_return_adjust)(ZV_U32 chip, struct ZV_iw_data_return *info, uintptr_t header,
                                    struct ZV_data_unit *du, ZV_U32 info_word, ZV_U32 frame_flags);
    /* the interworking FIWT binding of an aggregation (of `type`) to a PTP port: the port's bytes written
       into the aggregation's chip FIWT entry (host address), *destination becomes the channel to bind and
       *flags gains the port's bits for the mode word; without it the handle binds as a channel */
    ZV_status (*fiwt_binding)(ZV_handle *destination, ZV_U32 *flags, uintptr_t fiwt_entry, ZV_U32 type);
    /* the display of a PTP domain or port handle at a level */
    void (*display)(ZV_U32 level, ZV_handle handle);
} ZVI_ptp_ops;

typedef struct ZVI_rohc_ops {
    ZVI_chip_op commit;   /* "ZVI_DriverRohcCommit" */
    ZVI_alloc_op request; /* request phase, after the reassembly time-out */
    ZVI_alloc_op program; /* programming phase */
} ZVI_rohc_ops;

typedef struct ZVI_mmb_iphc_ops {
    ZVI_chip_op commit; /* "ZVI_DriverMmbIphcCommit" */
} ZVI_mmb_iphc_ops;

typedef struct ZVI_gbond_ops {
    ZVI_alloc_op rx_fifos; /* request phase, after the wheels */
    ZVI_alloc_op request;  /* request phase */
    ZVI_alloc_op program;  /* programming phase */
    /* ATM lookups of a bonding group (optional: without it the group has no VP/VC table): the
       group's port interface word; bit 0 set selects table T0, clear T1 */
    ZV_U32 (*port_interface)(ZV_U32 chip);
    ZVI_chip_op system_commit; /* ZVI_PortCommit, after the IMA system; optional */
    /* the rate-limit feature of a bonding group (class 32): handle, the configuration's first byte;
       an installed record without it: ZV_ERR_ZDRV */
    ZV_status (*rate_limit)(ZV_handle group, ZV_U8 rate);
    /* event class 37 link events (signal context): 1 and *tag (the tag the link was added with)
       when a link of a bonding group sits on PHY `phy` of UPI port `port` (the port's index, 0 or
       1); 0 otherwise; optional: without it no link matches */
    ZV_U32 (*link_tag)(ZV_U32 chip, ZV_U32 phy, ZV_U32 port, ZV_U32 *tag);
    /* ZV_HostSend on a bonding link (class 33); an installed record without it: ZV_ERR_ZDRV */
    ZV_status (*link_send)(ZV_handle link, struct ZV_data_unit *du);
    /* ZV_HostRecover on a bonding link: the link's transmit ring; without it: ZV_ERR_ZDRV */
    ZV_status (*bd_block)(ZV_handle link, struct ZVI_host_ring **ring);
    ZV_U32 (*max_groups)(ZV_U32 chip); /* the ATM commit: the groups, one virtual UPI PHY each; empty: 0 */
    /* the UPI ATM device commit of a bonding port: its global TCPT (ATM half) into port group `group`;
       empty: the port group's own count */
    ZV_status (*atm_device_commit)(ZV_U32 chip, ZV_U32 port, struct ZVI_port_group *group);
    /* the UPI packet device commit of a bonding port: the groups' global TCPT entries; empty: nothing */
    ZV_status (*pkt_device_commit)(ZV_U32 chip, ZV_U32 port);
} ZVI_gbond_ops;

typedef struct ZVI_slow_protocol_ops {
    ZVI_alloc_op request; /* request phase, after EFM bonding */
    ZVI_alloc_op program; /* programming phase */
    ZVI_chip_op commit;   /* inside "ZVI_SchedCommit", before the wheels; empty: nothing */
    ZV_status (*statistics)(ZV_U32 chip, void *statistics); /* ZV_SysSlowProManageStatistics; empty: ZV_OK */
} ZVI_slow_protocol_ops;

typedef struct ZVI_policer_ops {
    ZVI_chip_op commit;                 /* "ZVI_DriverPolicerCommit" */
    ZVI_alloc_phase_op wrap_prevention; /* both phases, after the OAM fault management */
} ZVI_policer_ops;

/* Congestion, PCE and GPE: a commit only. */
typedef struct ZVI_commit_only_ops {
    ZVI_chip_op commit; /* "ZVI_DriverCongestionCommit", "ZVI_DriverPceCommit", "ZVI_DriverGpeCommit" */
} ZVI_commit_only_ops;

#ifdef __cplusplus
}
#endif

#endif
