/*
 * The module table: each subsystem plugs into the driver core through one
 * typed operations record, and the core walks one ordered table of them.
 *
 *   ZVI_Module(id)   the record of row id; NULL for an empty row (the
 *                    subsystem is not built)
 *   a NULL slot      that module does not serve this position
 *
 * A row lists its port, device and channel families (core/zvi_family.h) and
 * fills the phase positions it serves. The core's phases (system init,
 * resource allocation, system commit, the serial allocation, the handle
 * display, feature and peripheral init, driver release, the event dispatch)
 * call each position through its slot at the position's fixed place in the
 * phase; the slot's comment below says when it runs and what the
 * position answers when no row fills it (its "not configured" answer, given
 * once, by the core). The table itself is defined at the top of the driver
 * (sources/modules/zvi_module_table.cpp).
 *
 * Invariants:
 *  1. The core and the chip core never name a subsystem: they reach modules
 *     only through this header, the families and the services
 *     (core/system/zvi_services.h) the rows hand over.
 *  2. A position is served by every row that fills its slot, in row order;
 *     the first answer other than ZV_OK ends the walk and is returned
 *     unchanged. With no row filling it the position gives its own answer,
 *     a function called only then or a constant that raises nothing (an
 *     answer that raises as it is built cannot be given: it would be raised
 *     on every call, also when a row answers).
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

#include "core/system/zvi_services.h"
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
    ZVI_MODULE_ROUTING,   /* IPv4 and IPv6 routing, route flows, protection switching */
    ZVI_MODULE_SWITCHING, /* MPLS and PPP switching */
    ZVI_MODULE_MULTICAST, /* interworking multicast */
    ZVI_MODULE_PWE3,      /* pseudowire emulation: CESoP, iTDM, PWE3 */
    ZVI_MODULE_PDCP,      /* PDCP and IP reassembly */
    ZVI_MODULE_PHS,       /* payload header suppression and WiMAX transport */
    ZVI_MODULE_ZELTOOLS,  /* the chip utility library */
    ZVI_MODULE_CLASS_RULES, /* classifier rules (flow type 6) */
    ZVI_MODULE_MFC,       /* multi-field classifier tables */
    ZVI_MODULE_HC,        /* header compression: generic contexts, ROHC, IPHC, their aggregations */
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
    /* inside it, with a compression-limits record: phase 0 the header-compression record and host tables,
       phase 1 (inside the interworking memory allocation) their chip tables; empty: ZV_ERR_UNIMPLEMENTED
       (refused rather than ignored) */
    ZV_status (*iw_compression)(ZV_U32 chip, const ZV_iw_global *config, ZV_U32 phase);
    /* inside it: the multicast group and member tables of max_mc_groups / max_mc_members; empty: ZV_OK (none) */
    ZV_status (*iw_multicast)(ZV_U32 chip, const ZV_iw_global *config);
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
    /* a system init of the chip refused before the chip was marked initialised: the records its steps
       made that name chip memory, given back (that memory goes back with the call's, after them);
       empty: nothing of the module's names chip memory taken at system init */
    void (*refused)(ZV_U32 chip);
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

/* What a UPI device's CFU entries are built from: the values its creating
   module keeps in the device's own record. */
typedef struct ZVI_upi_device_cfu {
    ZV_U32 tx_rate; /* transmit rate, bits per second (0: none given) */
    ZV_U8 tx_stats; /* 1: keep transmit statistics */
    ZV_U8 rx_stats; /* 1: keep receive statistics */
} ZVI_upi_device_cfu;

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
    /* UPI level bits of a device's CFU ports: the level and the type of the device's UPI port
       (ZVI_UpiLevelTypeGet: the port's transmit and receive level-3 flags, one byte each);
       empty: ZV_ERR_PORT (no UPI port exists) */
    ZV_status (*upi_level_type)(ZV_U32 chip, const struct ZVI_device_record *device, ZV_U8 *level, ZV_U8 *type);
    /* transmit-agent budget: the Ethernet device summary of the chip (ZVI_EnetDevsNum) into the cleared record;
       empty: the chip has no Ethernet port (every Ethernet port not created) */
    ZV_status (*enet_devs_num)(ZV_U32 chip, ZVI_enet_devs_num *summary);
    /* CFU entries of UPI devices: the transmit rate and statistics bytes of a device the module made
       (1, values filled); 0 for a device of another module; empty: 0 */
    ZV_U32 (*upi_device_cfu)(const struct ZVI_device_record *device, ZVI_upi_device_cfu *values);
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
    void (*mlppps)(ZV_U32 level, ZV_U32 chip);
    void (*iw_pqs)(ZV_U32 level, ZV_U32 chip);
    void (*iw_mqs)(ZV_U32 level, ZV_U32 chip);
    void (*iw_flows)(ZV_U32 level, ZV_U32 chip);
    void (*iw_aggregations)(ZV_U32 level, ZV_U32 chip);
    void (*iw_systems)(ZV_U32 level, ZV_U32 chip);
    void (*iw_wreds)(ZV_U32 level, ZV_U32 chip);
    void (*iw_bridge_ports)(ZV_U32 level, ZV_U32 chip);
    void (*vpmts)(ZV_U32 level, ZV_U32 chip);
    void (*imas)(ZV_U32 level, ZV_U32 chip);
    /* the bus-error report: the utility library's dump of one section under its title; empty: nothing more */
    void (*bus_error)(ZV_U32 chip, ZVI_bus_error_section section);
    /* the default trace initialisation at the end of a chip's system init: the utility library's; empty: the
       platform's callback */
    ZV_status (*trace_init)(ZV_U32 chip);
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
       filled into ops; empty: ZV_ERR_IW_GLOBAL_UNDEFINED (no interworking global record), ops untouched.
       NULL limits and NULL ops: a failed init gives back what its V1 step took (empty: nothing to give) */
    ZV_status (*v1_policer)(ZV_U32 chip, const struct ZV_policer_limits_v1 *limits, struct ZVI_policer_type_ops *ops);
    /* policer module init, ATM step: the ATM policer limits taken and the ATM policer kind's slots filled;
       empty: ZV_ERR_DPS_FEATURE_UNAVAILABLE without firmware feature 84, else ZV_ERR_FEATURE_UNINITIALIZED
       (no ATM policer record), ops untouched */
    ZV_status (*atm_policer)(ZV_U32 chip, const struct ZV_policer_limits_atm *limits, struct ZVI_policer_type_ops *ops);
} ZVI_features_ops;


/* ZV_DriverRelease. */
typedef struct ZVI_release_ops {
    /* first, while the chip's channel records still stand: what the module hangs on them (host rings the
       records alone point to); empty: nothing */
    void (*chip_channels)(ZV_U32 chip);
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
    ZVI_service_ops services;                 /* zvi_services.h */
    ZVI_channel_service_ops channel_services; /* zvi_services.h */
    ZVI_event_ops events;
} ZVI_module_ops;

/* The record of row id; NULL for an empty row or an id beyond the table. */
const ZVI_module_ops *ZVI_Module(ZVI_module_id id);

/* Tests: puts `ops` in row id (NULL empties it) and answers the record it
   held. Only outside a locked call. */
const ZVI_module_ops *ZVI_ModuleSet(ZVI_module_id id, const ZVI_module_ops *ops);
/* Changes with every ZVI_ModuleSet (never 0): what the core compares with to
   keep what it resolved once from the rows (the descriptor-hook tables).
   Read in place: the data paths ask on every frame. */
extern ZV_U32 zvi_module_generation; /* through ZVI_ModuleGeneration only */
static inline ZV_U32 ZVI_ModuleGeneration(void) { return zvi_module_generation; }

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
template <> constexpr ZVI_service_ops ZVI_module_ops::*sub_record<ZVI_service_ops>()
{
    return &ZVI_module_ops::services;
}
template <> constexpr ZVI_channel_service_ops ZVI_module_ops::*sub_record<ZVI_channel_service_ops>()
{
    return &ZVI_module_ops::channel_services;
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

/* The answer of a position that no row fills, when it is a constant:
   ZV_OK, or a value built without raising (ZV_STATUS_OF). The constructor
   runs at compile time, so an answer that raises (ZVI_ERROR, zvi::raise),
   which would be raised on every call whether it is the answer or not,
   cannot be written here: it must be a function (module_call's other
   form). */
struct NoRowAnswer {
    consteval NoRowAnswer(ZV_status v) : value(v) {}
    ZV_status value;
};

/* A position served through slot Slot (invariant 2): every row that fills
   it, until one answers other than ZV_OK. When no row fills it, `none`: a
   function that gives the position's answer, called only then (so that an
   error is raised only when it is the answer), ... */
template <auto Slot, typename None, typename... Args>
    requires std::is_invocable_v<None>
ZV_status module_call(None none, Args... args)
{
    ZV_status answer = ZV_OK;
    const ZV_U32 called = for_each_module<Slot>([&](auto fn) {
        answer = fn(args...);
        return answer == ZV_OK;
    });
    return called ? answer : ZV_status{none()};
}

/* ... or a constant answer that raises nothing. */
template <auto Slot, typename... Args> ZV_status module_call(NoRowAnswer none, Args... args)
{
    return module_call<Slot>([none] { return none.value; }, args...);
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
