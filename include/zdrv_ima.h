/*
 * Inverse multiplexing over ATM (IMA): one ATM cell stream spread over a
 * group of up to 32 physical links and recombined at the far end.
 *
 * The IMA engine of the chip does the cell work; the driver lays out its
 * memory, posts commands to it and runs the host side of the timing, alarms
 * and statistics. Life cycle:
 *
 *   ZV_ImaSystemCreate / ZV_ImaSystemExtend   between ZV_SysInit and ZV_SysCommit
 *   ZV_SysCommit                              lays out the engine memory
 *   ZV_ImaGroupCreate, ZV_ImaLinkAdd,
 *   ZV_ImaGroupStartup                        after the commit
 *   ZV_ImaEvent(system, {ZV_IMA_EVENT_TICK})  every tick period, from the
 *                                             application's own timer
 *
 * Handles: the system 0x50000028 | chip << 18; a group
 * 0x50000000 | interface << 20 | chip << 18 | (1437 + group); a link
 * 0x54000000 | interface << 20 | chip << 18 | link number.
 */
#ifndef ZDRV_IMA_H
#define ZDRV_IMA_H

#include "zdrv_atm.h"
#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_IMA_MAX_GROUPS 168u
#define ZV_IMA_MAX_LINK_IDS 32u
#define ZV_IMA_NONE 0xFFFFu        /* a reconfiguration or alarm field left as it is */
#define ZV_IMA_EVENT_TICK 10u
#define ZV_IMA_LINK_ID_ANY 255u

/* Callback types of ZV_ControlRegister that the IMA periodic work calls,
   after the registry lock is released: (0, group index, released receive
   links) and (0, group index, 0). */
#define ZV_EVENT_IMA_RX_LINKS_RELEASED 4u
#define ZV_EVENT_IMA_GROUP_RESET 5u

/* One VPI/VCI range of a group's lookup table; a list ends with {0xFFFF, 0}. */
typedef ZV_vp_vc_block ZV_ima_vc_range;

/* The ATM device parameters of a group; a list of them ends with
   {255, 255, 0, 0, 0, 0}. */
typedef struct ZV_ima_atm_device {
    ZV_U8 shaping_mode;    /* hierarchical shaping mode (1: ASU hierarchical) */
    ZV_U16 shaping_param;  /* kept in the group device */
    ZV_U32 shaping_group;  /* shaping-group parameter */
    ZV_U8 lookup_mode;     /* receive lookup mode 0-13 */
    ZV_U8 ext_stats;       /* 1: external PHY statistics */
    ZV_U16 param2;         /* kept in the group device */
} ZV_ima_atm_device;

typedef struct ZV_ima_system {
    ZV_port_atm_limits atm_limits;
    ZV_U16 port_interface;         /* 0-3 UPI port 1-4, 4-19 the TDM interfaces */
    ZV_U16 max_groups;             /* 1-168 */
    ZV_U16 max_links;              /* links of the first interface, at least max_groups */
    ZV_U16 max_differential_delay; /* ms; cells when bit 31 of cell_period is set */
    ZV_U32 cell_period;            /* bit 31 clear: 16.16 us per cell; set: bits 30-0 bandwidth bit/s */
    ZV_U32 alarm_set_time;         /* ms, a non-zero multiple of the tick */
    ZV_U32 alarm_clear_time;
    ZV_U8 test_time;               /* seconds */
    ZV_U16 vc_range_list_count;
    const ZV_ima_vc_range *vc_range_lists;
    const ZV_ima_atm_device *lookup_modes;
    ZV_U32 tick_period;            /* ms: 20-500, a divisor of 1000 */
    ZV_U8 iw_background;
    ZV_U32 event_queue;            /* 0-3 */
} ZV_ima_system;

typedef struct ZV_ima_system_extend {
    ZV_U16 port_interface;
    ZV_U16 links;
} ZV_ima_system_extend;

typedef struct ZV_ima_group {
    ZV_U8 ima_id;
    ZV_U8 frame_length;   /* 0-3: M = 32, 64, 128, 256 */
    ZV_U8 symmetry;       /* 0 symmetric, 1 symmetric configuration / asymmetric operation, 2 asymmetric */
    ZV_U8 version;        /* 0 IMA 1.0, 1 IMA 1.1 */
    ZV_U8 tx_clock;       /* 0 independent, 1 common */
    ZV_U8 min_tx_links;   /* 1-32 */
    ZV_U8 min_rx_links;
    ZV_U8 alpha;          /* 1-8 */
    ZV_U8 beta;
    ZV_U8 gamma;
    ZV_U32 cell_period;   /* 16.16 us */
    ZV_U32 frame_time;    /* us */
    ZV_U16 max_delay;     /* ms */
    const ZV_ima_vc_range *vc_ranges;
    const ZV_ima_atm_device *atm_device;
    ZV_U32 flags;         /* ZV_IMA_GROUP_FLAG_* */
    ZV_U8 restart_delay;  /* s */
    ZV_U8 far_end_time;   /* s */
} ZV_ima_group;

#define ZV_IMA_GROUP_FLAG_ICP_30 0x40000000u
#define ZV_IMA_GROUP_FLAG_ICP_29 0x20000000u
#define ZV_IMA_GROUP_FLAG_SCCI_ALL 0x10000000u  /* every receive link takes part in the SCCI audit */
#define ZV_IMA_GROUP_FLAG_ALT_1_0 0x08000000u   /* alternative IMA 1.0 operation */

/* A field of ZV_IMA_NONE leaves its setting as it is. */
typedef struct ZV_ima_group_reconfig {
    ZV_U16 ima_id;
    ZV_U16 version;
    ZV_U16 frame_length;
    ZV_U16 max_delay;
    ZV_U16 min_tx_links;
    ZV_U16 min_rx_links;
    ZV_U16 alpha;
    ZV_U16 beta;
    ZV_U16 gamma;
    ZV_U16 tx_clock;
    ZV_U32 flags;
    ZV_U32 cell_period;
} ZV_ima_group_reconfig;

/* Milliseconds; ZV_IMA_NONE keeps the current value. */
typedef struct ZV_ima_link_alarm {
    ZV_U32 set4, clear4;
    ZV_U32 set8, clear8;
    ZV_U32 set2, clear2;
} ZV_ima_link_alarm;

typedef struct ZV_ima_link {
    ZV_U8 direction;  /* 0 transmit, 1 receive, 2 both */
    ZV_U8 link_id;    /* 0-31, ZV_IMA_LINK_ID_ANY */
    ZV_ima_link_alarm alarm;
} ZV_ima_link;

/* Bits 7-0 the kind; bits 23-21 word and 20-16 bit of a group (other kinds). */
typedef struct ZV_ima_event {
    ZV_U32 event;
} ZV_ima_event;

typedef struct ZV_ima_group_state_info {
    ZV_U16 group;
    ZV_U16 ima_id;
    ZV_U8 symmetry;
    ZV_U16 timing_ref_phy;
    ZV_U16 timing_ref_id;
    ZV_U8 frame_length;
    ZV_U8 tx_clock;
    ZV_U8 fe_ima_id;
    ZV_U8 fe_symmetry;
    ZV_U16 fe_timing_ref_id;
    ZV_U8 fe_frame_length;
    ZV_U8 fe_flag;
    ZV_U8 tx_test_pattern;
    ZV_U8 rx_test_pattern;
    ZV_U8 test_pattern;
    ZV_U16 group_delay;
    ZV_U16 differential_delay;
    ZV_U16 differential_delay_cells;
    ZV_U16 slowest_phy;
    ZV_U16 fastest_phy;
    ZV_U32 engine_word_64;
    ZV_U32 engine_word_68;
    ZV_U8 min_rx_links;
    ZV_U8 min_tx_links;
    ZV_U16 state;
    ZV_U16 fe_state;
    ZV_U8 ne_failure_present;
    ZV_U32 ne_failure;
    ZV_U8 fe_failure_present;
    ZV_U32 fe_failure;
    ZV_U32 engine_state_2;
    ZV_U32 engine_state_1;
} ZV_ima_group_state_info;

typedef struct ZV_ima_group_statistics {
    ZV_U32 ne_failures;
    ZV_U32 fe_failures;
    ZV_U32 ext_phy[16];   /* the group PHY's external statistics, when the device keeps them */
    ZV_U32 wrap_count;
    ZV_U32 rx_cells;
    ZV_U32 running_seconds;
    ZV_U32 unavailable_seconds;
} ZV_ima_group_statistics;

/* An ICP cell: a 4-byte ATM header, then the 48 payload octets. */
typedef struct ZV_ima_icp_cell {
    ZV_U8 octet[52];
} ZV_ima_icp_cell;

typedef struct ZV_ima_link_state_info {
    ZV_U8 group;
    ZV_U8 ima_id;
    ZV_U8 fe_ima_id;
    ZV_U8 tx_link_id;
    ZV_U8 fe_link_id;
    ZV_U8 alarm8;
    ZV_U16 rx_phy;
    ZV_U8 test_result;
    ZV_U8 rx_test_pattern;
    ZV_U8 tx_offset;
    ZV_U16 tx_phy;
    ZV_U32 rx_detail;
    ZV_U32 tx_detail;
    ZV_U32 tx_state;
    ZV_U32 rx_state;
    ZV_U8 alarm_indicator;
    ZV_U8 alarm;
    ZV_U8 failure_indicator;
    ZV_U8 failure;
    ZV_U32 alarm_times[6];
    ZV_U16 differential_delay;
} ZV_ima_link_state_info;

typedef struct ZV_ima_link_statistics {
    ZV_U32 engine[6];            /* link block +144 ... +164 */
    ZV_U32 ne_ses;
    ZV_U32 ne_uas;
    ZV_U32 rx_failure_seconds;
    ZV_U32 rx_failures;
    ZV_U32 fe_errors;
    ZV_U32 tx_failures;
    ZV_U32 tx_bit9_seconds;
    ZV_U32 fe_ses;
    ZV_U32 fe_uas;
    ZV_U32 engine_176;
    ZV_U32 engine_180;
    ZV_U32 tx_failure_seconds;
    ZV_U32 rx_bit9_seconds;
    ZV_U32 rx_bit9_rises;
    ZV_U32 fe_id_mismatches;
} ZV_ima_link_statistics;

ZV_handle ZV_ImaSystemCreate(ZV_U32 chip, const ZV_ima_system *config);
ZV_status ZV_ImaSystemExtend(ZV_handle system, const ZV_ima_system_extend *extend);
ZV_status ZV_ImaSystemDelete(ZV_handle system);

ZV_handle ZV_ImaGroupCreate(ZV_handle system, const ZV_ima_group *config);
ZV_status ZV_ImaGroupDelete(ZV_handle system, ZV_handle group);
ZV_status ZV_ImaGroupStartup(ZV_handle group);
ZV_status ZV_ImaGroupRestart(ZV_handle group);
ZV_status ZV_ImaGroupInhibit(ZV_handle system, ZV_handle group);
ZV_status ZV_ImaGroupUninhibit(ZV_handle system, ZV_handle group);
ZV_status ZV_ImaGroupTest(ZV_handle group, ZV_handle link, ZV_U32 pattern);
ZV_status ZV_ImaGroupTestEnd(ZV_handle group);
ZV_status ZV_ImaGroupLasr(ZV_handle system, ZV_handle group, ZV_U32 links, ZV_U32 mode);
ZV_status ZV_ImaGroupModifyScci(ZV_handle group, ZV_U32 value);
ZV_status ZV_ImaGroupEventEnable(ZV_handle group, ZV_U32 mask);
ZV_status ZV_ImaGroupReconfigure(ZV_handle group, const ZV_ima_group_reconfig *config);

ZV_handle ZV_ImaLinkAdd(ZV_handle group, ZV_handle tx_device, ZV_handle rx_device, const ZV_ima_link *link);
ZV_status ZV_ImaLinkDelete(ZV_handle group, ZV_handle link);
ZV_status ZV_ImaLinkInhibit(ZV_handle group, ZV_handle link);
ZV_status ZV_ImaLinkUninhibit(ZV_handle group, ZV_handle link);
ZV_status ZV_ImaLinkSetDefect(ZV_handle link, ZV_U32 defect);
ZV_status ZV_ImaLinkReconfigure(ZV_handle link, const ZV_ima_link_alarm *alarm);

ZV_status ZV_ImaEvent(ZV_handle system, const ZV_ima_event *event);

ZV_status ZV_ImaGroupState(ZV_handle group, ZV_ima_group_state_info *info);
ZV_status ZV_ImaGroupStatistics(ZV_handle group, ZV_ima_group_statistics *statistics);
ZV_status ZV_ImaGroupStatisticsReset(ZV_handle group, ZV_ima_group_statistics *statistics);
ZV_status ZV_ImaGroupIcp(ZV_handle group, ZV_ima_icp_cell *received, ZV_ima_icp_cell *transmitted, ZV_U32 selector);
ZV_status ZV_ImaGroupTranslateLinkSet(ZV_handle system, ZV_U32 group, ZV_U32 links, ZV_U32 kind, ZV_U32 *count,
                                      ZV_U32 *out);
ZV_status ZV_ImaGroupHandle(ZV_handle system, ZV_U32 index, ZV_handle *group);
ZV_status ZV_ImaLinkState(ZV_handle link, ZV_ima_link_state_info *info);
ZV_status ZV_ImaLinkStatistics(ZV_handle link, ZV_ima_link_statistics *statistics);
ZV_status ZV_ImaLinkStatisticsReset(ZV_handle link, ZV_ima_link_statistics *statistics);
ZV_status ZV_ImaLinkIcp(ZV_handle link, ZV_ima_icp_cell *cell);
ZV_status ZV_ImaLinkDsSearch(ZV_handle link, ZV_U32 key, ZV_U32 *count);

#ifdef __cplusplus
static_assert(sizeof(ZV_ima_system_extend) == 4, "ZV_ima_system_extend");
static_assert(sizeof(ZV_ima_atm_device) == 12, "ZV_ima_atm_device");
static_assert(sizeof(ZV_ima_group_reconfig) == 28, "ZV_ima_group_reconfig");
static_assert(sizeof(ZV_ima_link_alarm) == 24, "ZV_ima_link_alarm");
static_assert(sizeof(ZV_ima_link) == 28, "ZV_ima_link");
static_assert(sizeof(ZV_ima_icp_cell) == 52, "ZV_ima_icp_cell");
static_assert(sizeof(ZV_ima_link_statistics) == 84, "ZV_ima_link_statistics");
static_assert(sizeof(ZV_ima_group_statistics) == 88, "ZV_ima_group_statistics");
}
#endif

#endif
