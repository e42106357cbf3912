/*
 * AAL0 groups: the member list of a group channel (protocol 18), the pool of
 * member statistics entries and the lookup entries of the members.
 *
 * Member statistics entry (16 bytes, virtual bus 25; entry 0 never handed
 * out, since a lookup entry's index 0 means "no statistics"):
 *   0-3   the member's cells, counted by the firmware
 *   4-7   new VPI << 20 | value << 4 | count flag (bit 0); the value is the
 *         new VCI of a VC member or the group's policer index for a VP member
 *   8-9   the group channel's index
 *   12-15 while free: the chip offset of the next free entry (0 ends)
 * Free entries are handed out first in, first out.
 *
 * Invariants: a member is in its group's list exactly while its lookup entry
 * and statistics entry are held; a refused add or a delete gives both back.
 */
#ifndef ZVI_ATM_AAL0_GROUP_H
#define ZVI_ATM_AAL0_GROUP_H

#include "core/zvi_channel.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "zdrv_aal0_group.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_AAL0_MEMBER_STAT_BYTES 16u
#define ZVI_AAL0_MEMBER_STAT_VBUS 25u
#define ZVI_AAL0_MEMBER_LIMIT 11u /* the port limit word that sizes the pool */

typedef struct ZVI_aal0_member {
    ZV_U16 vpi;
    ZV_U32 vci;
    ZV_U16 out_vpi, out_vci;  /* delivered with: the new ones when rewriting, else the member's own */
    ZV_handle device;
    ZV_S32 stat;              /* statistics entry index, -1 none */
    ZV_U8 count;
    struct ZVI_aal0_member *next;
} ZVI_aal0_member;

typedef struct ZVI_aal0_group {
    ZV_U8 kind;
    ZVI_aal0_member *head;
} ZVI_aal0_group;

/* From the ATM commit: the pool, sized by the ports' member limits.
   @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_Aal0GroupMemberCommit(ZV_U32 chip, ZVI_atm_record *atm);
/* A free entry's index. @return ZV_ERR_CONFIG (no ATM module), ZV_ERR_ALLOCATION (none left) */
ZV_status ZVI_GetAal0MemberStat(ZVI_atm_record *atm, ZV_U32 *index);
void ZVI_FreeMemberStat(ZVI_atm_record *atm, ZV_U32 index);

/* Channel enable and disable of a group: every member's lookup entry.
   @return ZV_ERR_AAL0_GROUP_TYPE, ZV_ERR_ZDRV, the lookup's errors */
ZV_status ZVI_Aal0GroupEnable(ZV_U32 chip, ZVI_atm_channel *context, ZV_U32 index);
ZV_status ZVI_Aal0GroupDisable(ZV_U32 chip, ZVI_atm_channel *context);
/* Channel delete: every member goes, then the group. @return ZV_ERR_ZDRV, the hash's errors */
ZV_status ZVI_Aal0GroupDelete(ZV_U32 chip, ZVI_atm_channel *context);
/* The group channel's policer index into every member's entry.
   @return ZV_ERR_ZDRV, ZV_ERR_HANDLE, ZV_ERR_AAL0_GROUP_TYPE, ZV_ERR_ATM_LOOKUP_INCOMPATIBLE */
ZV_status ZVI_Aal0GroupPolicerUpdate(ZV_handle channel, ZV_U32 policer);
/* Driver release: the host records of a group still alive. */
void ZVI_Aal0GroupFree(ZVI_atm_channel *context);

#ifdef __cplusplus
}
#endif

#endif
