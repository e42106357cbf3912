/*
 * PWE3 flow aggregations (interworking aggregation type 19): ATM cells and
 * frames carried over packet pseudowires, in encapsulation modes 0-6, either
 * toward the packet network (direction 0: a header prefix of 1-64 bytes is
 * put in front, optionally with an IPv4 header whose checksum the driver
 * prepares) or toward ATM (direction 1: the output is an ATM transmit
 * channel, whose transmit parameters the driver rewrites for the chosen
 * encapsulation, optionally through an N:1 egress hash).
 *
 * The PWE3 egress hash is a chip feature (ZV_FeatureInit type 30, before
 * ZV_SysCommit); its table is made at the commit, and members (a VPI and VCI
 * to a transmit channel) are added and deleted afterwards. Statistics:
 * ZV_IwFlowStatistics (aggregation, 1, ZV_iw_pwe3_stats *).
 */
#ifndef ZDRV_IW_PWE3_H
#define ZDRV_IW_PWE3_H

#include <stddef.h>
#include <stdint.h>

#include "zv_types.h"

struct ZV_policer_v1;

#ifdef __cplusplus
extern "C" {
#endif

/* ZV_FeatureInit (chip, 30, record): the egress hash's size in 16-byte
   entries, a non-zero multiple of 8192. The first call's size stays. */
typedef struct ZV_feature_pwe3_hash {
    ZV_U32 hash_size;
} ZV_feature_pwe3_hash;

#define ZV_PWE3_ANY_VCI 0x80000000u

/* A member of the egress hash. */
typedef struct ZV_pwe3_hash_member {
    ZV_U16 vpi;
    ZV_U32 vci;      /* ZV_PWE3_ANY_VCI: any VCI of the VPI */
    ZV_U8 member;    /* add only */
} ZV_pwe3_hash_member;

/* Adds a member to the egress hash of a PWE3 aggregation (class 13,
   subtype 19) toward an AAL0 transmit channel (class 2, subtype 0). A
   channel stays bound to the first aggregation that names it.
   @return ZV_OK
   @return ZV_ERR_CHANNEL for another channel handle or a channel without its record
   @return ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE for another aggregation handle
   @return ZV_ERR_ALL0_PWE_FLOW_AGG_NOT_MATCH for a channel bound to another aggregation
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return the hash's refusals */
ZV_status ZV_Pwe3EgressHashMemberAdd(ZV_handle aggregation, ZV_handle channel, ZV_pwe3_hash_member *member);

/* Removes a member; a member that is not in the hash is ZV_OK.
   @return ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE, ZV_ERR_INCORRECT_REGISTRY_STATE */
ZV_status ZV_Pwe3EgressHashMemberDelete(ZV_handle aggregation, ZV_pwe3_hash_member *member);

/* ZV_IwFlowAggregationCreate (chip, 19, config). */
typedef struct ZV_iw_agg_pwe3 {
    ZV_U32 tag;
    ZV_U32 txfunc;              /* direction 1: an ATM transmit channel fitting the encapsulation */
    ZV_U8 option_byte;          /* 1: Control Bits 1 bit 23 */
    ZV_U8 intmode;
    ZV_U8 interruptqueue;
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U8 reserved_9[2];
    ZV_U32 fbp_drop_threshold;
    ZV_U16 mtu;
    ZV_U8 reserved_18[5];
    ZV_U8 pool_selector;
    ZV_U8 encapsulation_mode;   /* 0-6 */
    ZV_U8 direction;            /* 0 toward the packet network, 1 toward ATM */
    ZV_U8 tail_option;          /* 1: the FIWT tail (needs the control word) */
    ZV_U8 tail_byte;
    ZV_U8 control_word;         /* 1: a control word is present */
    ZV_U8 header_replace_mode;  /* 0-3 by encapsulation */
    ZV_U8 prefix_length;        /* direction 0: 1-64 */
    ZV_U8 prefix[64];
    ZV_U8 ip_checksum_option;   /* direction 0: 1 prepares the IPv4 header at ip_header_offset */
    ZV_U8 ip_header_offset;
    ZV_U8 offset_byte;          /* Control Bits 2 bits 16-23 (direction 1, or encapsulation 5) */
    ZV_U8 reserved_101[2];
    ZV_U32 receive_value;       /* direction 0: written (masked) into the ATM receive channel's RCPT */
    ZV_U8 policer_enable;       /* ZV_iw_flow_agg_policer_enable */
    ZV_U8 reserved_109[3];
    const struct ZV_policer_v1 *policer_config; /* with policer_enable 1 */
    ZV_U8 cell_relay_mode;      /* 0, 1 or 2 */
    ZV_U8 queue_mode;           /* direction 1: 0, 1 or 2 */
    ZV_U8 egress_hash_mode;     /* direction 1: 0, 1 or 2; non-zero needs the egress hash */
    ZV_U8 reserved_119;
    ZV_U32 qnode;               /* direction 1 with a queue or egress hash mode: a queue node */
    ZV_U8 priority_remark_count; /* direction 0: 0-3 */
    ZV_U8 priority_values[3];   /* each 0-7 */
} ZV_iw_agg_pwe3;

/* Command bits of ZV_IwFlowAggregationModify on a PWE3 aggregation (only
   these and 0x1, 0x8-0x80, 0x8000-0x200000 are taken). */
#define ZV_PWE3_CMD_PRIORITY_REMARK 0x8000u
#define ZV_PWE3_CMD_TAIL 0x10000u
#define ZV_PWE3_CMD_CONTROL_WORD 0x20000u
#define ZV_PWE3_CMD_HEADER_REPLACE 0x40000u
#define ZV_PWE3_CMD_OFFSET_BYTE 0x80000u
#define ZV_PWE3_CMD_RECEIVE_VALUE 0x100000u
#define ZV_PWE3_CMD_TXFUNC 0x200000u

/* ZV_IwFlowStatistics kind 1 of a PWE3 aggregation: running 64-bit totals
   (two words, high first); keep the record between reads. */
typedef struct ZV_iw_pwe3_stats {
    ZV_U32 counter[13][2];
} ZV_iw_pwe3_stats;

#ifdef __cplusplus
static_assert(sizeof(ZV_feature_pwe3_hash) == 4, "ZV_feature_pwe3_hash");
static_assert(sizeof(ZV_pwe3_hash_member) == 12, "ZV_pwe3_hash_member");
static_assert(offsetof(ZV_iw_agg_pwe3, prefix) == 35 && offsetof(ZV_iw_agg_pwe3, receive_value) == 104,
              "ZV_iw_agg_pwe3 layout");
static_assert(sizeof(void *) != 4 || sizeof(ZV_iw_agg_pwe3) == 128, "ZV_iw_agg_pwe3");
static_assert(sizeof(ZV_iw_pwe3_stats) == 104, "ZV_iw_pwe3_stats");
}
#endif

#endif
