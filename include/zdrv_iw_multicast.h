/*
 * Interworking multicast: groups of members over which the firmware
 * replicates the frames of a multicast flow aggregation (types 9 and 28).
 * Each enabled member receives one copy, sent to the member's own target (a
 * transmit channel, a device, a PQ block, a flow aggregation or a shaping
 * block), optionally after a header edit of up to 128 bytes.
 *
 * The group and member tables are sized by the interworking global record
 * (max_mc_groups, max_mc_members, enhanced_mc_member_stats). A group's
 * aggregations are created with ZV_IwFlowAggregationCreate (chip, 9 or 28,
 * ZV_iw_agg_multicast *) and attach to the group named in the record; a
 * group with attached aggregations cannot be deleted.
 *
 * Handles: group 0x6C000000 | group_type << 20 | chip << 18 | index
 * (class 27); member 0x70000000 | (index >> 18) << 20 | chip << 18 |
 * (index & 0x3FFFF) (class 28, a 24-bit index).
 */
#ifndef ZDRV_IW_MULTICAST_H
#define ZDRV_IW_MULTICAST_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_IW_MC_MAX_MEMBERS 0x1000000u /* largest max_mc_members */
#define ZV_IW_MC_EDIT_SIZE_MAX 128u

/* group_flags bits. */
#define ZV_IW_MC_GROUP_STATS_A 0x02u       /* with STATS_B: group (and member) statistics allowed */
#define ZV_IW_MC_GROUP_STATS_B 0x04u
#define ZV_IW_MC_GROUP_MEMBER_STATS 0x08u  /* member statistics allowed */
#define ZV_IW_MC_GROUP_ENHANCED_STATS 0x10u /* 44-byte member statistics (the chip's enhanced mode) */
#define ZV_IW_MC_GROUP_GENERIC 0x20u       /* accepts generic members and generic aggregations */

typedef enum ZV_iw_mc_group_type {
    ZV_IW_MC_GROUP_TYPE_0 = 0,
    ZV_IW_MC_GROUP_TYPE_1 = 1, /* at most one member per IW port */
    ZV_IW_MC_GROUP_TYPE_2 = 2, /* keeps type_parameter */
    ZV_IW_MC_GROUP_TYPE_3 = 3  /* both */
} ZV_iw_mc_group_type;

/* A group's configuration (28 bytes: ZV_SysConfigGet copies it back). */
typedef struct ZV_iw_mc_group {
    ZV_U32 group_type;     /* ZV_iw_mc_group_type; 0-63 */
    ZV_U32 group_flags;    /* ZV_IW_MC_GROUP_* */
    ZV_U16 max_members;
    ZV_U32 qnode;          /* a multicast queue node (class 5, subtype 3) */
    ZV_U8 encaps_gap;      /* at most the buffer offset of the node's pool */
    ZV_U32 classes_config; /* must be 0 */
    ZV_U32 type_parameter; /* kept for group types 2 and 3 */
} ZV_iw_mc_group;

/* A member's configuration (16 bytes: ZV_SysConfigGet copies it back). */
typedef struct ZV_iw_mc_member {
    ZV_U32 txfunc;            /* the copy's target */
    ZV_U32 service_class;     /* not used */
    ZV_U32 iw_port;           /* IW port handle */
    ZV_U8 edit_size;          /* 0 to 128 */
    ZV_U8 member_mode;        /* 0, 1 or 2 */
    ZV_U8 member_option;
    ZV_U8 src_ip_filter_mode; /* 0 off, 1 or 2 */
} ZV_iw_mc_member;

/* ZV_IwMcGroupModify command bits. */
#define ZV_IW_MC_GROUP_CMD_CLASSES 0x1u
#define ZV_IW_MC_GROUP_CMD_FLAGS 0x2u

/* ZV_IwMcMemberModify command bits. */
#define ZV_IW_MC_MEMBER_CMD_TXFUNC 0x01u        /* the member must be disabled */
#define ZV_IW_MC_MEMBER_CMD_SERVICE_CLASS 0x02u /* accepted, changes nothing */
#define ZV_IW_MC_MEMBER_CMD_IW_PORT 0x08u
#define ZV_IW_MC_MEMBER_CMD_EDIT_SIZE 0x10u
#define ZV_IW_MC_MEMBER_CMD_MODE 0x20u
#define ZV_IW_MC_MEMBER_CMD_OPTION 0x40u
#define ZV_IW_MC_MEMBER_CMD_SRC_IP_MODE 0x80u

/* ZV_IwFlowAggregationCreate (chip, 9 or 28, config): a multicast aggregation
   of `group`; type 28 (generic) needs a generic group. */
typedef struct ZV_iw_agg_multicast {
    ZV_U32 tag;
    ZV_U32 iw_port;       /* input interworking port, or 0 */
    ZV_U32 group;         /* the multicast group (class 27) */
    ZV_U8 interruptqueue;
    ZV_U8 intmode;
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U16 mtu;
    ZV_U32 fbp_drop_threshold;
    ZV_U32 pool_selector; /* 0 first pool, 1 second pool (low byte) */
} ZV_iw_agg_multicast;
typedef ZV_iw_agg_multicast ZV_iw_generic_agg_multicast;

/* A member's counters: sixteen 64-bit counters, each as high word then low
   word; the driver adds into them (pass the same record on every read). */
typedef struct ZV_iw_mc_member_stats {
    ZV_U32 counter[16][2];
} ZV_iw_mc_member_stats;

/* Group calls.
   @return the group handle, or ZV_ERR_CONFIG, ZV_ERR_INCORRECT_REGISTRY_STATE,
           ZV_ERR_QNODE, ZV_ERR_IW_MC_NO_FREE_GROUP,
           ZV_ERR_IW_MC_ENCAPS_GAP_LARGER_THAN_BUFFER_OFFSET, ZV_ERR_UNSUPPORTED */
ZV_handle ZV_IwMcGroupCreate(ZV_U32 chip, const ZV_iw_mc_group *config);
ZV_status ZV_IwMcGroupModify(ZV_handle group, ZV_U32 command, const ZV_iw_mc_group *config);
/* @return ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG, ZV_ERR_IW_MC_GROUP_NOT_EMPTY */
ZV_status ZV_IwMcGroupDelete(ZV_handle group);
ZV_status ZV_IwMcGroupEnable(ZV_handle group);
ZV_status ZV_IwMcGroupDisable(ZV_handle group);

/* Member calls; the member handle is the one ZV_IwMcMemberAdd answered. */
ZV_handle ZV_IwMcMemberAdd(ZV_handle group, const ZV_iw_mc_member *config);
ZV_status ZV_IwMcMemberModify(ZV_handle group, ZV_handle member, ZV_U32 command, const ZV_iw_mc_member *config);
ZV_status ZV_IwMcMemberDelete(ZV_handle group, ZV_handle member);
ZV_status ZV_IwMcMemberEnable(ZV_handle group, ZV_handle member);
ZV_status ZV_IwMcMemberDisable(ZV_handle group, ZV_handle member);
/* Source-IP filter entries of a member in a bridging system's exact-match
   hash (the member's src_ip_filter_mode must be non-zero). */
ZV_status ZV_IwMcMemberSrcIpAdd(ZV_handle iw_system, ZV_handle member, ZV_U32 source_ip);
ZV_status ZV_IwMcMemberSrcIpDelete(ZV_handle iw_system, ZV_handle member, ZV_U32 source_ip);

/* Statistics. The member calls need group_flags bit 3, bit 4 or bits 1 and
   2 (ZV_ERR_IW_MC_MEMBER_STAT_DISABLE); the group calls bits 1 and 2
   (ZV_ERR_IW_MC_STAT_DISABLE) and read nothing. */
ZV_status ZV_IwMcMemberStatistics(ZV_handle group, ZV_handle member, ZV_iw_mc_member_stats *stats);
ZV_status ZV_IwMcMemberStatisticsReset(ZV_handle group, ZV_handle member, ZV_iw_mc_member_stats *stats);
ZV_status ZV_IwMcStatistics(ZV_handle group);
ZV_status ZV_IwMcStatisticsReset(ZV_handle group);

#ifdef __cplusplus
}
#endif

#endif
