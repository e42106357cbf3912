/*
 * The record of an ATM device (types 0, 6, 13 and 14) as the ATM core reads
 * it: the ATM device head the scheduling unit and the generic device layer
 * read, then the lookup, shaping and queueing settings the device creation
 * copies from its configuration.
 */
#ifndef ZVI_ATM_DEVICE_H
#define ZVI_ATM_DEVICE_H

#include <stddef.h>

#include "core/scheduler/zvi_asu.h"
#include "zdrv_atm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lookup modes. */
#define ZVI_ATM_LOOKUP_TABLE 0u
#define ZVI_ATM_LOOKUP_HASH 1u
#define ZVI_ATM_LOOKUP_DIRECT 2u       /* indexed by the channel index */
#define ZVI_ATM_LOOKUP_DIRECT_VALUE 9u /* indexed by the channel's lookup value */
/* Modes the policer update treats as hash modes (bit n: mode n, below 14). */
#define ZVI_ATM_HASH_MODES 0x3D52u

/* Device shaping modes. */
#define ZVI_ATM_SHAPING_FLAT 0u
#define ZVI_ATM_SHAPING_ASU_HIER 1u
#define ZVI_ATM_SHAPING_VC_GROUP 2u
#define ZVI_ATM_SHAPING_PACKET 3u

#define ZVI_ATM_PORT_KIND_UPI 32u /* port_kind of a device on a UPI port */
#define ZVI_ATM_NO_HIER_GROUP 0xFFFFu

typedef struct ZVI_atm_device {
    ZVI_atm_device_head head;
    ZV_U32 index;            /* the device's index on its port (UPI PHY, TDM device number) */
    ZV_U32 port_index;       /* the port's index (UPI 0-3, TDM 0-15) */
    ZV_U8 port_kind;         /* ZVI_ATM_PORT_KIND_UPI on a UPI port; 0 otherwise */
    ZV_U8 port_tq_mode;      /* the port's TQ mode: 1 limits the TQs to 0-3 */
    ZV_U8 lookup_mode;       /* ZVI_ATM_LOOKUP_* */
    ZV_U8 lookup_group;      /* 0-3 UPI port, 4 TDM ports, 5 ATM over Ethernet */
    ZV_U8 vp_lookup;         /* 1: VP lookup */
    ZV_U8 bypass_lookup;     /* 1: bypass lookup */
    ZV_U8 ext_stats;         /* 1: PHY extended statistics */
    ZV_U8 shaping_mode;      /* ZVI_ATM_SHAPING_* */
    ZV_U8 hier_setup_done;
    ZV_U8 multi_priority_ftd; /* 1: enhanced QoS (TQs 0-7, one FTD) */
    ZV_U16 priority_map;     /* one bit per TQ in use */
    ZV_U16 kind;             /* 0 plain; 13, 14 per-PHY kinds */
    ZV_U16 hier_group;       /* the device's own hierarchical group */
    ZV_U32 packet_shaping;   /* non-zero: the device's packet-shaping word is set */
    ZV_S32 group_member;     /* negative: member of a group device (IMA, bonding) */
    ZV_U16 group_key;        /* the group's key of a member */
    ZV_U8 multi_class;       /* 1: a multi-class (G.999) device; its hash key is multi_class_index */
    ZV_U16 multi_class_index;
    const ZV_vp_vc_block *ranges; /* VPI/VCI ranges */
    ZV_U16 range_count;
    ZV_U8 vcrt_pending;      /* 1: the VCRT must still be initialised */
    ZV_U32 port_id;          /* API port id of the device's port */
    ZV_U8 iw_bkgnd;          /* IMA group devices: 1 when their system runs the interworking background */
    ZV_handle turnaround_channel; /* the device's turnaround receive channel; 0: none */
    struct ZVI_atm_device *next;       /* the next ATM device of a TDM port's chain */
    struct ZVI_atm_device *atm_device; /* per-PHY kinds: the ATM device they carry */
} ZVI_atm_device;

/* 1 for the device types whose records are ZVI_atm_device: ATM (0), ATM
   without TPT (6), IMA groups (13) and UPI ATM (14). */
static inline int ZVI_AtmDeviceType(ZV_U32 type)
{
    return type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_NO_TPT || type == ZVI_DEV_IMA_GROUP || type == ZVI_DEV_ATM_UPI;
}

/* The port id a channel of the device keeps in its state word (bits 23-8),
   through which its host commands find the port's thread-arbiter base: an
   IMA or bonding group is a port id of its own (its device index, 1437 +
   group or 1693 + group); any other device has its port's. */
ZV_U32 ZVI_AtmChannelPortId(const ZVI_atm_device *device);

/* 1 when the device runs the interworking background task: an IMA group
   device when its IMA system was made with it (the group stands on no
   port), any other device when its port runs it. */
ZV_U32 ZVI_AtmDeviceIwBackground(ZV_U32 chip, const ZVI_atm_device *device);

#ifdef __cplusplus
static_assert(offsetof(ZVI_atm_device, head) == 0, "the ATM head comes first");
}
#endif

#endif
