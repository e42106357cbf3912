/*
 * The module table: each subsystem plugs into the driver core through one
 * typed operations record, and the core walks one ordered table of them.
 *
 *   ZVI_Module(id)   the record of row id; NULL for an empty row (the
 *                    subsystem is not built)
 *   a NULL slot      that module does not serve this position
 *
 * The core's phases (system init, resource allocation, system commit, the
 * serial allocation, the handle display, feature and peripheral init, driver
 * release) call each position through its slot at the position's fixed place
 * in the phase; the slot's comment below says when it runs and what the
 * position answers when no row fills it (its "not configured" answer, given
 * once, by the core). The table itself is defined at the top of the driver
 * (sources/modules/zvi_module_table.cpp).
 *
 * Invariants:
 *  1. The core and the chip core never name a subsystem: they reach modules
 *     only through this header.
 *  2. A position is served by every row that fills its slot, in row order;
 *     the first answer other than ZV_OK ends the walk and is returned
 *     unchanged. With no row filling it the position gives its own answer.
 *  3. The table changes only outside a locked call (ZVI_ModuleSet and
 *     zvi::ModuleOverride are for tests), so a phase sees one table.
 *
 * Optional modules that an application adds at run time through
 * ZV_ModuleInit install their own typed records in the registry
 * (zvi_module_records.h); they are not rows of this table.
 */
#ifndef ZVI_MODULES_H
#define ZVI_MODULES_H

#include <stdint.h>

#include "core/system/zvi_channel_modules.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "zdrv_system.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_resource_table;
struct ZVI_memory_map;
struct ZVI_fifo_manager;
struct ZVI_tgu_registry;
struct ZVI_brg_entry;
struct ZVI_registry_chip;
struct ZVI_policer_type_ops;
struct ZV_policer_limits_v1;
struct ZV_policer_limits_atm;
struct ZVI_registry_resource_entry;
struct ZVI_device_record;
struct ZVI_channel_slot;
struct ZVI_bd_hooks;
struct ZVI_host_cid;
struct ZVI_iw_tx_block;
struct ZV_data_unit;
struct ZVI_channel_record;
struct ZVI_bd_pair;
struct ZVI_cid_rx;
struct ZVI_iw_rx_ops;
struct ZVI_iw_port_table;
struct ZVI_iw_port_entry;
struct ZVI_iw_rx_bind;
struct ZVI_flow_agg_type_ops;
struct ZVI_iw_flow_type_ops;
struct ZVI_iw_class_flow;
struct ZVI_channel_record;
struct ZV_data_unit;
struct ZV_data_segment;

/* The rows, in table order. */
typedef enum ZVI_module_id {
    ZVI_MODULE_OBJECTS,   /* ports, devices, channels, queue nodes, priority and multi queues */
    ZVI_MODULE_QUEUEING,  /* scheduling, shaping, policing, timers and time stamps */
    ZVI_MODULE_ENET,      /* Ethernet and 10-gigabit ports, multi-class devices, MII management */
    ZVI_MODULE_UPI,       /* UTOPIA/POS-PHY ports, HSPI, ZMUX */
    ZVI_MODULE_TDI,       /* TDM-interface ports */
    ZVI_MODULE_ATM,       /* ATM core: ATM channels, ABR, OAM, cell switching */
    ZVI_MODULE_AAL,       /* ATM adaptation: AAL1, AAL2, CES, CID */
    ZVI_MODULE_IMA,       /* inverse multiplexing over ATM */
    ZVI_MODULE_PACKET,    /* packet channels: HDLC, Frame Relay, POS, multichannel, long packets */
    ZVI_MODULE_MLPPP,     /* multilink PPP */
    ZVI_MODULE_TRANS,     /* transparent TDM and the TDM switch */
    ZVI_MODULE_IW,        /* interworking core: systems, flows, ports, lookups */
    ZVI_MODULE_BRIDGING,  /* bridging, back pressure, interworking log */
    ZVI_MODULE_SWITCHING, /* MPLS and PPP switching */
    ZVI_MODULE_MULTICAST, /* interworking multicast */
    ZVI_MODULE_PWE3,      /* pseudowire emulation: CESoP, iTDM, PWE3 */
    ZVI_MODULE_PDCP,      /* PDCP and IP reassembly */
    ZVI_MODULE_PHS,       /* payload header suppression */
    ZVI_MODULE_ZELTOOLS,  /* the chip utility library */
    ZVI_MODULE_CLASS_RULES, /* classifier rules (flow type 6) */
    ZVI_MODULE_MFC,       /* multi-field classifier tables */
    ZVI_MODULES
} ZVI_module_id;

/* What the resource allocation of one chip works on (ZVI_HwResourceAllocate),
   handed to every allocation hook. */
typedef struct ZVI_alloc_context {
    ZV_U32 chip;
    struct ZVI_resource_table *resources;
    struct ZVI_memory_map *memory;
    struct ZVI_fifo_manager *fifos;  /* the chip's ZMM FIFO manager */
    struct ZVI_tgu_registry *tgu;    /* TGU record with its request table */
    struct ZVI_brg_entry *brg;       /* the chip's BRG table */
    ZV_U32 *free_fifos;              /* free FIFOs per ZMM, lowered as taken; NULL before the FIFO inventory */
    struct {                         /* what a position keeps from its request to its programming */
        ZV_U32 mfr, itdm, long_pkt, iw_host_tx_request, iw_host_tx_fifo, iw_bkgnd, mch, oam_fm, policer, sw_ts,
            bpressure, ras_timeout, rohc, token, ms_timer;
    } word;
} ZVI_alloc_context;

/* Values of the firmware global block that modules own (ZVI_DpsGlobalCommit). */
typedef struct ZVI_dps_global_sources {
    ZV_U32 atm_turnaround; /* bus address of the ATM turnaround table; 1 without turnaround */
    ZV_U32 pdcp;           /* 1: a PDCP system exists; its two queue nodes follow */
    ZV_handle pdcp_qnode;  /* the queue node of PDCP host traffic */
    ZV_handle pdcp_qnode2; /* the second queue node */
} ZVI_dps_global_sources;

/* Sections of the bus-error report that the utility library dumps. */
typedef enum ZVI_bus_error_section {
    ZVI_BUS_ERROR_VERSIONS,     /* driver and firmware versions */
    ZVI_BUS_ERROR_MONITORS,     /* bus monitors, and the registers of each thread they caught */
    ZVI_BUS_ERROR_ORDER,        /* the order/coherency monitors */
    ZVI_BUS_ERROR_TRACE         /* the trace buffer */
} ZVI_bus_error_section;

/* ZV_SysInit, in its order. */
typedef struct ZVI_init_ops {
    /* after the queue records: the ATM global record; empty: ZV_OK without ATM configuration,
       ZV_ERR_UNIMPLEMENTED with one (refused rather than ignored) */
    ZV_status (*atm)(ZV_U32 chip, const ZV_context *ctx);
    /* after the ATM step: the packet-layer global record; empty: ZV_OK */
    ZV_status (*packet_global)(ZV_U32 chip);
    /* with an interworking configuration: free lists 1 and 2 of the lookups emptied, their reuse
       threshold set; empty: untouched */
    ZV_status (*iw_free_lists)(ZV_U32 chip);
    /* then: the interworking global record from the configuration; empty: ZV_OK, the record stays undefined */
    ZV_status (*iw_global)(ZV_U32 chip, const ZV_iw_global *config);
    /* after the interworking step, its answer not looked at: the interworking gap sizes; empty: none installed */
    ZV_status (*iw_gap_size)(ZV_U32 chip);
    /* then: the HDLC globals; empty: ZV_OK */
    ZV_status (*hdlc)(ZV_U32 chip);
    /* then: the HSPI global record; empty: ZV_OK */
    ZV_status (*hspi)(ZV_U32 chip);
    /* then: the multichannel global record; empty: ZV_OK */
    ZV_status (*mch_global)(ZV_U32 chip);
    /* after the firmware globals and the trace callback: free lists 3-15 emptied, their reuse
       thresholds set; empty: untouched */
    ZV_status (*free_lists)(ZV_U32 chip);
} ZVI_init_ops;

/* ZVI_HwResourceAllocate. Request phase (phase 0) in this order, the grant,
   programming phase (phase 1) in the same order but for the 10-gigabit long
   packets (after the software time stamp), then the FIFO phase. Every empty
   slot answers ZV_OK and takes nothing. */
typedef struct ZVI_alloc_ops {
    ZV_status (*mfr_fifos)(ZVI_alloc_context *a);                  /* request phase: multilink Frame Relay FIFOs */
    ZV_status (*mfr_tgu)(ZVI_alloc_context *a, ZV_U32 phase);      /* multilink Frame Relay TGUs */
    ZV_status (*itdm_fifos)(ZVI_alloc_context *a);                 /* request phase: iTDM FIFOs */
    ZV_status (*itdm_tgu)(ZVI_alloc_context *a, ZV_U32 phase);     /* iTDM receive TGU */
    ZV_status (*long_pkt_fifos)(ZVI_alloc_context *a);             /* request phase: 10-gigabit long-packet FIFOs */
    ZV_status (*long_pkt_tgu)(ZVI_alloc_context *a, ZV_U32 phase); /* their TGUs */
    ZV_status (*iw_host_tx)(ZVI_alloc_context *a, ZV_U32 phase);   /* interworking host-transmit TGU */
    ZV_status (*iw_bkgnd_tgu)(ZVI_alloc_context *a, ZV_U32 phase); /* interworking background TGUs */
    ZV_status (*mch_tgu)(ZVI_alloc_context *a, ZV_U32 phase);      /* multichannel HDLC TGUs; the wheels, G.bond,
                                                                      EFM bonding, slow protocols, IMA and multilink
                                                                      PPP of the core follow */
    ZV_status (*oam_fm_tgu)(ZVI_alloc_context *a, ZV_U32 phase);   /* OAM fault-management TGU; the policer follows */
    ZV_status (*sw_ts_tgu)(ZVI_alloc_context *a, ZV_U32 phase);    /* software time-stamp TGU */
    ZV_status (*bpressure_tgu)(ZVI_alloc_context *a, ZV_U32 phase);   /* back-pressure TGU */
    ZV_status (*ras_timeout_tgu)(ZVI_alloc_context *a, ZV_U32 phase); /* reassembly time-out TGU; ROHC follows */
    ZV_status (*token_tgu)(ZVI_alloc_context *a, ZV_U32 phase);    /* token-thread TGUs */
    ZV_status (*ms_timer_tgu)(ZVI_alloc_context *a, ZV_U32 phase); /* millisecond-timer TGU, last of each phase */
    /* FIFO phase, in this order */
    ZV_status (*upi_tq_fifo)(ZVI_alloc_context *a);      /* UPI transmit-queue FIFOs */
    ZV_status (*cfu_tx_fifo)(ZVI_alloc_context *a);      /* the FMU group request of the CFU transmit side */
    ZV_status (*l2_bkgnd_fifo)(ZVI_alloc_context *a);    /* background FIFOs of UPI ports in background mode */
    ZV_status (*enet_tq_fifo)(ZVI_alloc_context *a);     /* Ethernet transmit-queue FIFOs */
    ZV_status (*iw_bkgnd_fifo)(ZVI_alloc_context *a);    /* interworking background FIFOs */
    ZV_status (*mp_rx_fifo)(ZVI_alloc_context *a);       /* the multilink PPP receive FIFO */
    ZV_status (*iw_overflow_fifo)(ZVI_alloc_context *a); /* the interworking overflow ring */
    ZV_status (*mch_fifo)(ZVI_alloc_context *a);         /* multichannel HDLC FIFOs */
    ZV_status (*tdm_x3_fifo)(ZVI_alloc_context *a);      /* ring FIFOs of option-1 Frame Relay devices on TDM ports */
    ZV_status (*cw_config)(ZVI_alloc_context *a, ZV_U32 which); /* calendar wheels of an active scheduler (1) and
                                                                   multi-queue scheduler (2) */
    ZV_status (*token_fifo)(ZVI_alloc_context *a);       /* token-thread FIFOs; the FIFO inventory follows */
    ZV_status (*hspi_tq_fifo)(ZVI_alloc_context *a);     /* HSPI transmit-queue check of the UPI ports */
    ZV_status (*log_iw_fifo)(ZVI_alloc_context *a);      /* interworking log FIFO and buffers */
    ZV_status (*iwgp_bkgnd_fifo)(ZVI_alloc_context *a);  /* generic-processing background FIFOs */
    ZV_status (*iw_fifo)(ZVI_alloc_context *a);          /* the interworking engine's FIFOs */
    ZV_status (*hspi_rx_fifo)(ZVI_alloc_context *a);     /* HSPI receive FIFOs */
    ZV_status (*iw_host_tx_fifo)(ZVI_alloc_context *a);  /* FIFOs of the interworking host-transmit channels */
    ZV_status (*pppmux_fifo)(ZVI_alloc_context *a);      /* PPPmux FIFOs */
    ZV_status (*atm_switch_fifo)(ZVI_alloc_context *a);  /* ATM-switching FIFOs */
    ZV_status (*fr_host_fifo)(ZVI_alloc_context *a);     /* Frame Relay host-queue FIFOs */
    ZV_status (*aal2_switch_fifo)(ZVI_alloc_context *a); /* AAL2-switching FIFOs */
    ZV_status (*ip_defrag_fifo)(ZVI_alloc_context *a);   /* IP reassembly context FIFOs */
    ZV_status (*token_fbp)(ZVI_alloc_context *a);        /* the token pool's FIFO */
    ZV_status (*token_commit)(ZVI_alloc_context *a);     /* the token-thread word and TGUs */
    ZV_status (*pdcp_fbps)(ZVI_alloc_context *a);        /* PDCP free-buffer pools, last; the serials follow */
} ZVI_alloc_ops;

/* ZV_SysCommit: each commit position is one step reported to the commit
   observer under its own name; every empty slot answers ZV_OK. */
typedef struct ZVI_commit_ops {
    /* channel phase */
    ZV_status (*channels)(ZV_U32 chip);         /* "ZVI_SysChannelsCommit": channel tables */
    ZV_status (*sys_abr_channels)(ZV_U32 chip); /* "ZVI_SysAbrChannelsCommit" */
    ZV_status (*pq_pools)(ZV_U32 chip);         /* "ZVI_CreatePQPools": queue pools of the ports */
    ZV_status (*mq_pools)(ZV_U32 chip);         /* "ZVI_CreateMQPools" */
    ZV_status (*aal1_channels)(ZV_U32 chip);    /* "ZVI_Aal1ChannelsInit" */
    ZV_status (*channel_blocks)(ZV_U32 chip);   /* "ZVI_ChannelBlocksInit": channel-block group offsets */
    /* module phase */
    ZV_status (*atm)(ZV_U32 chip);              /* "ZVI_AtmCommit", after the host commands */
    ZV_status (*abr_channels)(ZV_U32 chip);     /* "ZVI_AbrChannelsCommit", after the TRS propagation table */
    ZV_status (*pkt)(ZV_U32 chip);              /* "ZVI_PktCommit": packet channels */
    /* inside "ZVI_PktCommit", for the UPI packet groups 5-8 and the TDM group 9 in order: the Frame
       Relay commit, then the HDLC commit (second argument 0 after a Frame Relay commit, else 1); then
       the MFR and the PPPmux commits; empty: ZV_OK (never configured) */
    ZV_status (*pkt_fr)(ZV_U32 chip, ZV_U32 group);
    ZV_status (*pkt_hdlc)(ZV_U32 chip, ZV_U32 group, ZV_U32 second);
    ZV_status (*pkt_mfr)(ZV_U32 chip);
    ZV_status (*pkt_pppmux)(ZV_U32 chip);
    ZV_status (*hspos)(ZV_U32 chip);            /* "ZVI_HsposCommit": high-speed POS */
    ZV_status (*trans)(ZV_U32 chip);            /* "ZVI_TransCommit": transparent, CES and TDM-switch tables */
    ZV_status (*iw)(ZV_U32 chip);               /* "ZVI_IwCommit": the interworking core */
    /* inside "ZVI_IwCommit", in this order: the commits of the interworking service modules (CESoP,
       iTDM, IP fragmentation, the PWE3 hash, then last the GTP/PDCP group statistics); empty: ZV_OK */
    ZV_status (*iw_cesop)(ZV_U32 chip);
    ZV_status (*iw_itdm)(ZV_U32 chip);
    ZV_status (*iw_ip_frag)(ZV_U32 chip);
    ZV_status (*iw_pwe3_hash)(ZV_U32 chip);
    ZV_status (*iw_gtp_pdcp_stats)(ZV_U32 chip);
    ZV_status (*phs)(ZV_U32 chip);              /* "ZVI_PhsCommit"; ROHC and MMB-IPHC follow */
    ZV_status (*ms_timer)(ZV_U32 chip);         /* "ZVI_MillisecondTimerCommit" */
    ZV_status (*sched)(ZV_U32 chip);            /* "ZVI_SchedCommit"; the policer and the chip core follow */
    ZV_status (*ports)(ZV_U32 chip);            /* "ZVI_PortCommit", after the event queues */
    ZV_status (*mii_mgmt)(ZV_U32 chip);         /* "ZVI_MiiMgmtCommit" */
    ZV_status (*devices)(ZV_U32 chip);          /* "ZVI_DeviceCommit", after the hardware device */
    ZV_status (*enet_final)(ZV_U32 chip);       /* "ZVI_EthernetFinalCommit" */
    ZV_status (*tpt)(ZV_U32 chip);              /* "ZVI_TptCommit" */
    ZV_U32 (*atm_hier_tpt_entries)(ZV_U32 chip); /* inside "ZVI_TptCommit": TPT entries ATM hierarchical shaping takes; empty: 0 */
    ZV_status (*zmux)(ZV_U32 chip);             /* "ZVI_DeviceCommitZmux"; congestion follows */
    ZV_status (*iw_priority_map)(ZV_U32 chip);  /* "ZVI_IwGenericPriorityMapCommit" */
    ZV_status (*sw_ts)(ZV_U32 chip);            /* "ZVI_SwTimestampCommit"; PCE, PTP and the chip core follow */
    /* inside "ZVI_DpsGlobalCommit": the values the module owns in the
       firmware global block; empty: no turnaround table (1), no PDCP nodes */
    ZV_status (*dps_global)(ZV_U32 chip, ZVI_dps_global_sources *sources);
    /* interrupt phase: the SGMII auto-negotiation work-around mode (0 connects
       the line to sgmii_an_proceed); empty: 0xFF, the line stays unconnected */
    ZV_status (*sgmii_an_mode)(ZV_U32 chip, ZV_U8 *mode);
    void (*sgmii_an_proceed)(ZV_U32 chip, ZV_U32 cause); /* handler of the SGMII auto-negotiation line */
} ZVI_commit_ops;

/* What the serial arbiter and the chip-variant hooks ask of the modules. */
typedef struct ZVI_sa_ops {
    /* serial allocation and services: fills what the module knows of API port `port` into the cleared params;
       1 when the module created the port; empty: 0 (not created) */
    ZV_U32 (*port)(ZV_U32 chip, ZV_U32 port, ZVI_port_params *params);
    /* CFU transmit entries of UPI devices: 1 when CESoP clock recovery runs in socket-framer mode; empty: 0 */
    ZV_U32 (*cesop_socket_mode)(ZV_U32 chip);
    /* graceful transmit disable of a long-packet device: the TGU of 10-gigabit long-packet instance 0 or 1;
       empty: ZV_ERR_ZDRV (no long-packet record) */
    ZV_status (*long_packet_tgu)(ZV_U32 chip, ZV_U32 instance, ZV_U8 *tgu);
    /* global-statistics entry of the interworking host port: the TGU of its transmit task;
       empty: ZV_ERR_IW_GLOBAL_UNDEFINED */
    ZV_status (*host_port_tgu)(ZV_U32 chip, ZV_U32 *tgu);
} ZVI_sa_ops;

/* ZVI_HandlesDisplay, in its order (each at the level it is given); empty: prints nothing. */
typedef struct ZVI_display_ops {
    void (*ports)(ZV_U32 level, ZV_U32 chip);
    void (*devices)(ZV_U32 level, ZV_U32 chip); /* the pools follow */
    void (*qnodes)(ZV_U32 level, ZV_U32 chip);
    void (*cid_groups)(ZV_U32 level, ZV_U32 chip);
    void (*cids)(ZV_U32 level, ZV_U32 chip);
    void (*upcts)(ZV_U32 level, ZV_U32 chip);
    void (*pmts)(ZV_U32 level, ZV_U32 chip);
    void (*iw_pqs)(ZV_U32 level, ZV_U32 chip);
    void (*iw_mqs)(ZV_U32 level, ZV_U32 chip);
    void (*iw_flows)(ZV_U32 level, ZV_U32 chip);
    void (*iw_aggregations)(ZV_U32 level, ZV_U32 chip);
    void (*iw_systems)(ZV_U32 level, ZV_U32 chip);
    void (*iw_wreds)(ZV_U32 level, ZV_U32 chip);
    void (*iw_bridge_ports)(ZV_U32 level, ZV_U32 chip);
    void (*imas)(ZV_U32 level, ZV_U32 chip);
    /* the bus-error report: the utility library's dump of one section under its title; empty: nothing more */
    void (*bus_error)(ZV_U32 chip, ZVI_bus_error_section section);
} ZVI_display_ops;

/* A feature init of ZV_FeatureInit (chip word, feature type, record). */
typedef ZV_status (*ZVI_feature_fn)(ZV_U32 chip, ZV_U32 type, void *record);

/* ZV_FeatureInit by feature type, ZV_SysPeripheralInit, ZV_SysCommand 7,
   ZV_SysConfigGet and the neighbours of the policer module's init. The
   not-configured answer of each feature slot is kept with its type in the
   core's feature table (zvi_sys_command.cpp); those of the policer
   neighbours with the policer module (core/zvi_policer.cpp). */
typedef struct ZVI_features_ops {
    ZVI_feature_fn oam_fm;              /* 0 */
    ZVI_feature_fn timing;              /* 1 */
    ZVI_feature_fn aal0_cpp;            /* 2 */
    ZVI_feature_fn iw_mpls_cpp;         /* 3 */
    ZVI_feature_fn atm_modes;           /* 4 */
    ZVI_feature_fn atm_limits;          /* 5 */
    ZVI_feature_fn aal2;                /* 6 */
    ZVI_feature_fn sw_timestamp;        /* 8 */
    ZVI_feature_fn psu;                 /* 9, 24 */
    ZVI_feature_fn cid_sssar;           /* 10 */
    ZVI_feature_fn qnode_aal2;          /* 11, 22 */
    ZVI_feature_fn atm_turnaround;      /* 12 (mode 0), 13 (mode 1) */
    ZVI_feature_fn mq_ubr_plus;         /* 14 */
    ZVI_feature_fn cesop;               /* 15 */
    ZVI_feature_fn mp_single_link;      /* 16 */
    ZVI_feature_fn mp_high_performance; /* 17 */
    ZVI_feature_fn asu_cdvt;            /* 18 */
    ZVI_feature_fn mc_tx_fifo;          /* 19 */
    ZVI_feature_fn atm_hier_shaping;    /* 20 */
    ZVI_feature_fn ppp_sw_lcp;          /* 21 */
    ZVI_feature_fn aal2_channel;        /* 23 */
    ZVI_feature_fn device_rate_limit;   /* 25 */
    ZVI_feature_fn pkt_enhanced_qos;    /* 26 */
    ZVI_feature_fn atm_enhanced_qos;    /* 27 */
    ZVI_feature_fn itdm;                /* 28 */
    ZVI_feature_fn tdm_switch;          /* 29 */
    ZVI_feature_fn pwe3_hash;           /* 30 */
    ZVI_feature_fn iw_mbc;              /* 31 */
    ZVI_feature_fn ext_zelcore_ts;      /* 33 */
    /* peripheral types 0-2 of a CES port; empty: ZV_ERR_PORT for a port of another class or
       subtype, else ZV_ERR_ZDRV */
    ZV_status (*ces_peripheral)(ZV_handle port, ZV_U32 type, void *record);
    /* peripheral type 3; empty: ZV_ERR_ZDRV (no ZMUX record) */
    ZV_status (*zmux_peripheral)(ZV_handle port, void *record);
    /* system command 7: the FMU's alpha range; empty: ZV_ERR_OUT_OF_RANGE (no WRED parameters to take it) */
    ZV_status (*alpha_range)(ZV_U32 chip, ZV_U32 alpha_range);
    /* ZV_SysConfigGet of a type the module owns: 1 and *answer; empty or another type: 0 (the call answers 0) */
    ZV_U32 (*config_get)(ZV_U32 type, const ZV_U32 *request, uintptr_t *answer);
    /* policer module init, V1 step: the interworking policer limits taken and the V1 policer kind's slots
       filled into ops; empty: ZV_ERR_IW_GLOBAL_UNDEFINED (no interworking global record), ops untouched */
    ZV_status (*v1_policer)(ZV_U32 chip, const struct ZV_policer_limits_v1 *limits, struct ZVI_policer_type_ops *ops);
    /* policer module init, ATM step: the ATM policer limits taken and the ATM policer kind's slots filled;
       empty: ZV_ERR_DPS_FEATURE_UNAVAILABLE without firmware feature 84, else ZV_ERR_FEATURE_UNINITIALIZED
       (no ATM policer record), ops untouched */
    ZV_status (*atm_policer)(ZV_U32 chip, const struct ZV_policer_limits_atm *limits, struct ZVI_policer_type_ops *ops);
} ZVI_features_ops;

/* What the object layer (ports, devices, channels, queue pools) asks of the
   other subsystems: queueing, packet channels, transparent TDM, multilink,
   IMA and interworking. Each comment says when it runs and the answer
   without the module. */
typedef struct ZVI_object_ops {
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
    ZV_status (*psu_hw_tq_flush)(ZV_U32 chip, ZV_U32 fifo);
    ZV_status (*asu_sw_tq_flush)(ZV_U32 chip, struct ZVI_device_record *record, ZV_U32 tpt_index);
    ZV_status (*hier_tq_flush)(ZV_U32 chip, struct ZVI_device_record *record, ZV_U32 tpt_index);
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
    /* host I/O: the module's descriptor hooks by data-unit type (core/host_io/zvi_bd.h), read by every send
       and receive; empty: no hook for any type (a send or receive that reaches a type's slot calls nothing) */
    const struct ZVI_bd_hooks *bd_hooks;
    /* interworking multicast: gives back a multicast buffer descriptor of a matrix chain (host address,
       FIFO, bus of virtual bus 15); empty: ZV_ERR_ZDRV (no multicast buffer can exist without the module) */
    ZV_status (*iw_mc_buffers_free)(ZV_U32 chip, uintptr_t bd, ZV_U32 fifo, ZV_U32 bus);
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
       port entry, ZV_iw_route_port), at the port's create (mask all ones) and ZV_IwPortModify; empty:
       ZV_ERR_UNIMPLEMENTED */
    ZV_status (*iw_routing_port_modify)(ZV_handle system, ZV_U32 mask, struct ZVI_iw_port_entry *entry,
                                        const void *config);
    /* interworking: 1 when a protection-switching aggregation belongs to a 1+1 hierarchy (a bridge port may not
       name it as its destination); empty: 0 */
    ZV_U32 (*iw_protection_1plus1)(ZV_handle aggregation);
    /* interworking binding of a type-21 aggregation to a WRED queue: the queue index of IP fragmentation
       group `group`, while the aggregation is disabled; empty: ZV_ERR_ZDRV_MODULE_UNINITIALIZED */
    ZV_status (*iw_ip_frag_wred_index)(ZV_U32 chip, ZV_U32 group, ZV_U16 index);
    /* ATM adaptation: the head of AAL2 transmit CID `index`; empty: NULL (no CID exists) */
    struct ZVI_host_cid *(*aal2_tx_cid)(ZV_U32 chip, ZV_U32 index);
    /* host receive (core/host_io/zvi_host_receive.h), under the caller's lock: */
    /* ATM core: each flagged AAL0 cell taken buffer by buffer (descriptor pair, its segment); empty: ZV_OK */
    ZV_status (*rx_aal0_oam_report)(const struct ZVI_bd_pair *pair, struct ZV_data_segment *segment, ZV_U32 chip);
    /* AAL: the receive rings of a CID group (class 6) or Rx CID (class 7) by index; empty: ZV_ERR_ZDRV (no record) */
    ZV_status (*cid_rx)(ZV_U32 chip, ZV_U32 cls, ZV_U32 index, struct ZVI_cid_rx *out);
    /* multilink: receive on a multilink Frame Relay link (class 31); empty: ZV_ERR_HANDLE */
    ZV_status (*mfr_link_receive)(ZV_handle link, struct ZV_data_unit *du);
    /* UPI: the mode byte of UPI port 0-3's record; empty: 0 */
    ZV_U8 (*upi_port_mode)(ZV_U32 chip, ZV_U32 port);
    /* UPI: the free-buffer-pool flag of UPI port 0-3's record (the packet commit skips the HDLC commit of a
       port with it); empty: 0 */
    ZV_U8 (*upi_port_fbp_flag)(ZV_U32 chip, ZV_U32 port);
    /* packet channels: the Frame Relay receive table entry of a device (types 9 and 11) at its global
       TCPT index; empty: ZV_ERR_UNIMPLEMENTED (no Frame Relay device can exist yet) */
    ZV_status (*fr_create_rgpt)(struct ZVI_device_record *device, ZVI_port_group *group, ZV_U32 index);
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
    /* packet channels' layout of the TDM group (ZVI_PacketPortGetLastPhy): */
    /* multilink: the chip's MLPPP bundles; empty: 0 (no MLPPP system) */
    ZV_U32 (*mp_bundles)(ZV_U32 chip);
    /* multilink: when MFR runs on the chip, its first bundle index placed after `mp_bundles` and the PHYs it
       reserves; 1 then; empty: 0 (MFR not initialised) */
    ZV_U32 (*mfr_reserved_phys)(ZV_U32 chip, ZV_U32 mp_bundles, ZV_U16 *phys);
    /* multichannel: the transmit and receive PHYs its devices add; empty: none added */
    void (*mch_phy_additions)(ZV_U32 chip, ZV_U16 *tx, ZV_U16 *rx);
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
    /* interworking: ZV_IwFlowAggregationCreate/Modify, the operations of flow-aggregation type `type` (its
       common-field reader, index choice and creator); a row answers NULL for a type it does not serve;
       empty or NULL from every row: the call answers ZV_ERR_UNIMPLEMENTED (index given back) */
    const struct ZVI_flow_agg_type_ops *(*iw_flow_agg_type)(ZV_U32 type);
    /* interworking: a transmit channel create on a PQ block takes the queue of one of its priorities
       (ZVI_IwPQChAllocate: block, priority, chip, channel type, device; out: the chip's Tx block), under the
       caller's lock; the Tx channel handle; empty: ZV_ERR_UNIMPLEMENTED (no PQ block can exist) */
    ZV_handle (*iw_pq_ch_allocate)(ZV_handle block, ZV_U32 priority, ZV_U32 chip, ZV_U32 type, ZV_handle device,
                                   struct ZVI_channel_block **tx);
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
    /* interworking: ZV_IwFlowAdd/Insert/Modify/Delete, the operations of flow type `type` served outside the
       interworking core (routes 0, 1, MPLS 3, switching 4, 5, classifier rules 6); a row answers NULL for a
       type it does not serve; empty or NULL from every row: the call answers ZV_ERR_UNIMPLEMENTED (no such
       system or rule exists without the module) */
    const struct ZVI_iw_flow_type_ops *(*iw_flow_type)(ZV_U32 type);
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
    /* interworking transmit bindings of types 3 (CESoP) and 4 (iTDM), create (mask 0xFFFFFFFF) and modify;
       empty: ZV_ERR_UNIMPLEMENTED (no such channel exists without the module) */
    ZV_status (*iw_cesop_tx_bind)(ZV_handle channel, ZV_U32 mask, void *config);
    ZV_status (*iw_itdm_tx_bind)(ZV_handle channel, ZV_U32 mask, void *config);
    /* transmit binding type 6: the PWE3 update of an AAL0 channel's TCPT entry (word, flag); empty:
       ZV_ERR_UNIMPLEMENTED (no PWE3 channel over AAL0 exists without the module) */
    ZV_status (*iw_pwe3_aal0_tcpt_update)(ZV_handle channel, ZV_U32 word, ZV_U8 flag);
    /* every transmit binding, before its type: the CES-shaping check of the channel (a channel sending with
       transmit function 9 needs CES shaping); empty: ZV_OK (no channel uses it without the module) */
    ZV_status (*ces_tx_binding_check)(ZV_handle channel);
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
} ZVI_object_ops;

/* ZV_DriverRelease. */
typedef struct ZVI_release_ops {
    /* storage release (also after a failed init): what the module keeps in a chip's registry block; empty: nothing */
    void (*chip_storage)(struct ZVI_registry_chip *block);
    /* then, while the chip's resource table still stands: what the module keeps in the table beyond the
       records of system init; empty: nothing */
    void (*chip_records)(ZV_U32 chip);
} ZVI_release_ops;

/* The application's callbacks of the roles of one event's path (receive,
   transmit, status), handed to the modules' event handlers; NULL: none. */
typedef void (*ZVI_event_fn)(ZV_U32 who, ZV_U32 event, ZV_U32 data);
typedef struct ZVI_event_roles {
    ZVI_event_fn rx, tx, st;
} ZVI_event_roles;

/* What ZV_HostCommand and the event dispatch ask of the modules. The event
   slots run in signal context or under the polling caller's lock: they take
   no lock and allocate nothing. A lookup answers ZV_OK and its value, or an
   error status: the event is then consumed without a call. A handler answers
   1 when its module runs on the chip and took the event (it calls the
   callbacks it is given itself). */
typedef struct ZVI_event_ops {
    /* ZV_HostCommand workers, the record as given; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*enet_rx_restart)(void *record);                    /* 0 */
    ZV_status (*enet_tx_pause)(void *record);                      /* 1 */
    ZV_status (*enet_halfduplex_fc)(void *record, ZV_U32 command); /* 2, 3 */
    ZV_status (*enet_tx_restart)(void *record);                    /* 4 */
    ZV_status (*hs_enet_tx_restart)(void *record);                 /* 5 */
    ZV_status (*sched_rounding)(void *record);                     /* 7 */
    ZV_status (*atmsw_oam_e2e)(void *record);                      /* 8 */
    ZV_status (*hspi_fifo_put)(void *record);                      /* 10 */
    ZV_status (*hspi_fifo_flush)(void *record);                    /* 11 */
    ZV_status (*wimax_handover)(void *record);                     /* 12 */
    ZV_status (*pdcp_handover)(void *record);                      /* 13 */
    ZV_status (*gtp_handover)(void *record);                       /* 14 */
    ZV_status (*pdcp_tester)(void *record);                        /* 15 */
    /* class 3: the record index of the Rx (tx 0) or Tx (tx 1) channel that slot n of TSAT `tsat` of the
       port's transparent device names; empty: ZV_ERR_DEVICE (no transparent device) */
    ZV_status (*trans_event_channel)(ZV_U32 chip, ZV_U32 port, ZV_U32 tx, ZV_U32 tsat, ZV_U32 n, ZV_U32 *index);
    /* class 22: the tag of multilink PPP bundle n; empty: ZV_ERR_HANDLE (no bundle) */
    ZV_status (*mlppp_bundle_tag)(ZV_U32 chip, ZV_U32 n, ZV_U32 *tag);
    /* classes 48, 55, 59, 62, 63: the tag of the flow aggregation whose host entry is i;
       empty: ZV_ERR_NULL_PTR (no flow-aggregation table) */
    ZV_status (*fa_tag)(ZV_U32 chip, ZV_U32 i, ZV_U32 *tag);
    /* class 48: the tag of the bridging system of that handle; empty: ZV_ERR_HANDLE (no system) */
    ZV_status (*bridging_system_tag)(ZV_U32 chip, ZV_handle system, ZV_U32 *tag);
    /* class 49: the tag of object n of header-compression context k; empty: ZV_ERR_HANDLE (no context) */
    ZV_status (*hc_context_tag)(ZV_U32 chip, ZV_U32 k, ZV_U32 n, ZV_U32 *tag);
    /* class 27 multilink Frame Relay, 29 iTDM (bit 15: receive side), 52 CESoP: the module's handler with
       the event's serial index; empty or 0: not initialised, the status callback gets (-1, word 0, word 1) */
    ZV_U32 (*mfr_event)(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial, const ZVI_event_roles *roles);
    ZV_U32 (*itdm_event)(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial, const ZVI_event_roles *roles);
    ZV_U32 (*cesop_event)(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial, const ZVI_event_roles *roles);
    /* class 48 bits 12 and 11: the interworking Ethernet OAM handler with callback type 25 or 26;
       empty or 0: no OAM record, the status callback gets (-1, word 0, word 1) */
    ZV_U32 (*iw_oam_event)(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, const ZVI_event_roles *roles,
                           ZV_callback oam);
    /* class 48 bit 10: the message-queue handler with callback type 27; empty or 0: no call */
    ZV_U32 (*message_queue_event)(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_callback message);
    /* class 56: the clock-recovery handler with callback type 21; empty: no call */
    ZV_U32 (*clock_rec_event)(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_callback clock);
    /* class 57 with bit 14: the BFD handler with callback type 22; empty or 0: no BFD record, the status
       callback gets (-1, word 0, word 1) */
    ZV_U32 (*bfd_event)(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_callback bfd);
} ZVI_event_ops;

/* The device and channel families a module serves (core/zvi_family.h):
   NULL-terminated lists; NULL: none. */
typedef struct ZVI_family_list {
    const struct ZVI_port_family *const *ports;
    const struct ZVI_device_family *const *devices;
    const struct ZVI_channel_family *const *channels;
} ZVI_family_list;

typedef struct ZVI_module_ops {
    const char *name;
    ZVI_family_list families;
    ZVI_init_ops init;
    ZVI_alloc_ops alloc;
    ZVI_commit_ops commit;
    ZVI_sa_ops sa;
    ZVI_display_ops display;
    ZVI_features_ops features;
    ZVI_release_ops release;
    ZVI_object_ops objects;
    ZVI_channel_module_ops channels; /* channel API and queue-node positions (zvi_channel_modules.h) */
    ZVI_event_ops events;
} ZVI_module_ops;

/* The record of row id; NULL for an empty row or an id beyond the table. */
const ZVI_module_ops *ZVI_Module(ZVI_module_id id);

/* Tests: puts `ops` in row id (NULL empties it) and answers the record it
   held. Only outside a locked call. */
const ZVI_module_ops *ZVI_ModuleSet(ZVI_module_id id, const ZVI_module_ops *ops);
/* Changes with every ZVI_ModuleSet (never 0): what the core compares with to
   keep what it resolved once from the rows (the descriptor-hook tables). */
ZV_U32 ZVI_ModuleGeneration(void);

#ifdef __cplusplus
}

#include <type_traits>

namespace zvi {

/* A row replaced for the life of the guard (tests):
       zvi::ModuleOverride guard(ZVI_MODULE_PACKET, &ops);
   Only outside a locked call. */
class ModuleOverride {
public:
    ModuleOverride(ZVI_module_id id, const ZVI_module_ops *ops) : id_(id), previous_(ZVI_ModuleSet(id, ops)) {}
    ~ModuleOverride() { (void)ZVI_ModuleSet(id_, previous_); }
    ModuleOverride(const ModuleOverride &) = delete;
    ModuleOverride &operator=(const ModuleOverride &) = delete;

private:
    ZVI_module_id id_;
    const ZVI_module_ops *previous_;
};

namespace modules_detail {
template <typename T> struct slot_traits;
template <typename Sub, typename Fn> struct slot_traits<Fn Sub::*> {
    using sub = Sub;
};
template <typename Sub> constexpr Sub ZVI_module_ops::*sub_record();
template <> constexpr ZVI_init_ops ZVI_module_ops::*sub_record<ZVI_init_ops>() { return &ZVI_module_ops::init; }
template <> constexpr ZVI_alloc_ops ZVI_module_ops::*sub_record<ZVI_alloc_ops>() { return &ZVI_module_ops::alloc; }
template <> constexpr ZVI_commit_ops ZVI_module_ops::*sub_record<ZVI_commit_ops>() { return &ZVI_module_ops::commit; }
template <> constexpr ZVI_sa_ops ZVI_module_ops::*sub_record<ZVI_sa_ops>() { return &ZVI_module_ops::sa; }
template <> constexpr ZVI_display_ops ZVI_module_ops::*sub_record<ZVI_display_ops>()
{
    return &ZVI_module_ops::display;
}
template <> constexpr ZVI_features_ops ZVI_module_ops::*sub_record<ZVI_features_ops>()
{
    return &ZVI_module_ops::features;
}
template <> constexpr ZVI_release_ops ZVI_module_ops::*sub_record<ZVI_release_ops>()
{
    return &ZVI_module_ops::release;
}
template <> constexpr ZVI_object_ops ZVI_module_ops::*sub_record<ZVI_object_ops>()
{
    return &ZVI_module_ops::objects;
}
template <> constexpr ZVI_channel_module_ops ZVI_module_ops::*sub_record<ZVI_channel_module_ops>()
{
    return &ZVI_module_ops::channels;
}
template <> constexpr ZVI_event_ops ZVI_module_ops::*sub_record<ZVI_event_ops>() { return &ZVI_module_ops::events; }
} // namespace modules_detail

/* Calls `each` with slot Slot of every row that fills it, in row order, until
   `each` answers false; answers how many rows were called. */
template <auto Slot, typename Each> ZV_U32 for_each_module(Each each)
{
    using Sub = typename modules_detail::slot_traits<decltype(Slot)>::sub;
    ZV_U32 called = 0;
    for (ZV_U32 id = 0; id < ZVI_MODULES; id++) {
        const ZVI_module_ops *m = ZVI_Module(static_cast<ZVI_module_id>(id));
        if (!m)
            continue;
        const auto fn = (m->*modules_detail::sub_record<Sub>()).*Slot;
        if (!fn)
            continue;
        called++;
        if (!each(fn))
            break;
    }
    return called;
}

/* A position served through slot Slot (invariant 2): every row that fills
   it, until one answers other than ZV_OK. When no row fills it, `none`: the
   position's answer, or a function that gives it (so that an error is raised
   only when it is the answer). */
template <auto Slot, typename None, typename... Args> ZV_status module_call(None none, Args... args)
{
    ZV_status answer = ZV_OK;
    const ZV_U32 called = for_each_module<Slot>([&](auto fn) {
        answer = fn(args...);
        return answer == ZV_OK;
    });
    if (called)
        return answer;
    if constexpr (std::is_invocable_v<None>)
        return none();
    else
        return none;
}

/* A position whose slots only act or print (void slots): every row that fills it. */
template <auto Slot, typename... Args> void module_each(Args... args)
{
    (void)for_each_module<Slot>([&](auto fn) {
        fn(args...);
        return true;
    });
}

/* A row's record: its name and the slots `fill` sets; every other slot is
   empty. Used where a module defines its row:
       extern const ZVI_module_ops ZVI_FooModule =
           zvi::module_record("foo", [](ZVI_module_ops &m) { m.commit.pkt = foo_commit; }); */
template <typename Fill> ZVI_module_ops module_record(const char *name, Fill fill)
{
    ZVI_module_ops m{};
    m.name = name;
    fill(m);
    return m;
}

/* A step of one chip (commit positions): not configured is ZV_OK. */
template <auto Slot> ZV_status module_step(ZV_U32 chip) { return module_call<Slot>(ZV_status{ZV_OK}, chip); }

} // namespace zvi
#endif

#endif
