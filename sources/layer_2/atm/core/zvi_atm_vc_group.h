/*
 * VC groups: a shaped aggregate on an ATM device in VC-group shaping mode,
 * one hierarchical TPT entry (where the group's channels queue) and one or
 * two CTDs (a UBR+ group: the PCR CTD first in its list) that the scheduler
 * serves as one flow on the device's transmit queue.
 *
 * Records: (hier_groups + 1) of them, laid out by the ATM commit in
 * hierarchical mode 1, chained head to tail; the tail is never handed out,
 * a freed record becomes the tail. A group is disabled until enabled (its
 * CTDs' active bits, kept by the firmware, tell).
 */
#ifndef ZVI_ATM_VC_GROUP_H
#define ZVI_ATM_VC_GROUP_H

#include "layer_2/atm/core/zvi_atm.h"
#include "zdrv_atm_core.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_VC_GROUP_KEY_BASE 0x8000u
#define ZVI_VC_GROUP_CMD 0x50000000u

typedef struct ZVI_vc_group {
    ZV_handle handle;
    ZV_handle device;          /* 0: free */
    ZVI_atm_desc_node *ctds;   /* list order: a UBR+ group's PCR CTD first */
    ZV_U32 ctd_count;
    ZV_U8 calendar_wheel;
    ZV_U8 tx_queue;
    ZV_U16 tpt;                /* the hierarchical TPT entry */
    ZV_U16 mode_word;          /* kept by the CTD population */
    ZV_U8 second_wheel;        /* UBR+: the PCR CTD's calendar wheel and queue */
    ZV_U8 second_queue;
    ZV_U8 created;
    ZV_U8 flag;
    ZV_U8 shaping_type;
    const void *shaping;       /* valid during the create only */
    ZV_U32 burst;              /* kept by the CTD population; an enable writes it back */
    struct ZVI_vc_group *next; /* free list */
} ZVI_vc_group;

/* The record array (ATM commit, hierarchical mode 1). @return ZV_ERR_RESOURCE_ALLOCATION */
ZV_status ZVI_VcGroupInitialize(ZV_U32 chip, ZVI_atm_record *atm);
/* The head record; NULL when only the tail is left. */
ZVI_vc_group *ZVI_VcGroupAllocate(ZVI_atm_record *atm);
/* A record back at the tail. */
void ZVI_VcGroupFree(ZVI_atm_record *atm, ZVI_vc_group *group);
/* 1 when none of the group's CTDs is active. */
ZV_U32 ZVI_VcGroupIsDisabled(ZV_U32 chip, const ZVI_vc_group *group);
/* Command 0 enables every CTD, 1 disables the first. */
ZV_status ZVI_VcGroupCommand(ZV_handle group, ZV_U32 command);
/* The record of a created group from its hierarchical-group key (32768 + index); NULL otherwise. */
const ZVI_vc_group *ZVI_VcGroupOfKey(ZV_U32 chip, ZV_U32 key);

#ifdef __cplusplus
}
#endif

#endif
