/*
 * AAL0 groups: an AAL0 receive channel of type 18 collects the cells of many
 * VPI/VCI connections (its members) from one or more ATM devices. A member
 * is an entry of its device's receive lookup that names the group channel;
 * it may count its cells in a statistics entry of its own and have their
 * VPI/VCI rewritten. Members come and go while the group channel is enabled
 * or disabled; its enable and disable program and clear every member's
 * lookup entry.
 *
 * The calls take the group's receive channel handle and the member's ATM
 * device handle (an ATM or IMA group device).
 */
#ifndef ZDRV_AAL0_GROUP_H
#define ZDRV_AAL0_GROUP_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_AAL0_GROUP_VP_MEMBER 0x80000000u /* VCI of a member that takes a whole VP */

typedef struct ZV_aal0_group_member_vpivci {
    ZV_U16 vpi;
    ZV_U8 pad0[2];
    ZV_U32 vci;       /* or ZV_AAL0_GROUP_VP_MEMBER */
    ZV_U16 new_vpi;
    ZV_U16 new_vci;
    ZV_U8 rewrite;    /* 1: the cells leave with the new VPI/VCI */
    ZV_U8 count;      /* 1: the member counts its cells */
    ZV_U8 pad1[2];
} ZV_aal0_group_member_vpivci;

typedef struct ZV_aal0_group_member {
    ZV_U8 kind;       /* 0: a VPI/VCI member (the only kind) */
    ZV_U8 pad[3];
    const ZV_aal0_group_member_vpivci *vpivci;
} ZV_aal0_group_member;

/* One member's cells: a 64-bit total {high, low}, extended on every read. */
typedef struct ZV_stats_aal0_rx_member {
    ZV_U32 cells[2];
} ZV_stats_aal0_rx_member;

/* @return ZV_ERR_HANDLE, ZV_ERR_AAL0_GROUP_MEMBER_NOT_MATCH, ZV_ERR_AAL0_GROUP_TYPE,
           ZV_ERR_ZDRV (no device record), ZV_ERR_AAL0_GROUP_ADDR_LOOKUP_NOT_MATCH,
           ZV_ERR_MEMORY_ALLOCATION, ZV_ERR_ALLOCATION (no statistics entry left),
           ZV_ERR_VP_LOOKUP_MODE_DISABLED, ZV_ERR_STATISTICS_NOT_SUPPORTED_IN_LOOKUP_MODE,
           the lookup's errors; a refused add leaves the group as it was */
ZV_status ZV_Aal0GroupMemberAdd(ZV_handle channel, ZV_handle device, const ZV_aal0_group_member *member);
/* @return ZV_ERR_HANDLE, ZV_ERR_ZDRV, ZV_ERR_AAL0_GROUP_TYPE, ZV_ERR_AAL0_GROUP_MEMBER_MISSING */
ZV_status ZV_Aal0GroupMemberDelete(ZV_handle channel, ZV_handle device, const ZV_aal0_group_member *member);
/* @return as delete, ZV_ERR_ALL0_MEMBER_STAT_NOT_ALLOCATED, ZV_ERR_STATISTICS (no record) */
ZV_status ZV_Aal0GroupMemberStatistics(ZV_handle channel, ZV_handle device, const ZV_aal0_group_member *member,
                                       ZV_stats_aal0_rx_member *statistics);
/* Zeroes the caller's record and the member's counter. */
ZV_status ZV_Aal0GroupMemberStatisticsReset(ZV_handle channel, ZV_handle device, const ZV_aal0_group_member *member,
                                            ZV_stats_aal0_rx_member *statistics);

#ifdef __cplusplus
static_assert(sizeof(ZV_aal0_group_member_vpivci) == 16, "ZV_aal0_group_member_vpivci");
static_assert(sizeof(ZV_stats_aal0_rx_member) == 8, "ZV_stats_aal0_rx_member");
}
#endif

#endif
