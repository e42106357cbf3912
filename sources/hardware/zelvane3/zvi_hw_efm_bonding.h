/*
 * FMU shaping of EFM-bonding links over Ethernet devices and G.999 streams:
 * the shaping-info record of a bonding group's device and of each link, the
 * link's own L1 and L2 groups, the CRC bits of a link's MAC2 register and
 * the link's CFU transmit user data. The EFM-bonding code calls these when a
 * group is created and when links are added or deleted.
 *
 * Invariants:
 *  1. A link has its own groups exactly while its shaping info's flags are
 *     1; a set-up that fails gives back the groups it allocated.
 *  2. MAC2 is restored only from a word a reset saved; a second reset keeps
 *     the first saved word, so the MAC's CRC bits always come back.
 */
#ifndef ZVI_HW_EFM_BONDING_H
#define ZVI_HW_EFM_BONDING_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;

#define ZVI_EFM_SHAPING_KIND 16u
#define ZVI_EFM_NO_L1 304u

/* The FMU shaping info of an EFM-bonding group or link device. */
typedef struct ZVI_efm_shaping_info {
    ZV_U8 kind;          /* 16 */
    ZV_handle l1;        /* the L1 group (low 16 bits its number); 304: none */
    ZV_handle l2;        /* the L2 group */
    ZV_U16 field;        /* 0 */
    ZV_U32 shaped;       /* 1 while the link has its own groups */
    ZV_U32 middle;       /* 0 */
    ZV_U32 shaped2;      /* as shaped */
    /* the device's own L1 and L2 group numbers before the link's groups took their place */
    ZV_U32 saved_l1, saved_l2;
} ZVI_efm_shaping_info;

/* What the shaping reads and writes of an EFM-bonding link. */
typedef struct ZVI_efm_link {
    ZV_handle device;    /* the link's device (or G.999 stream) */
    ZV_handle aggregation; /* its interworking aggregation */
    ZV_handle *channel;  /* where the link keeps its transmit channel's handle */
    ZV_U16 l3_group;     /* the channel's L3 group number */
    ZV_U32 mac2;         /* MAC2 saved by the CRC reset */
    ZV_U8 mac2_saved;    /* 1 while mac2 holds a saved word */
} ZVI_efm_link;

/* The group device's shaping info: kind 16, no L1 group; the device's FMU
   kind 6 and index 304. A second call keeps the record it made.
   @return ZV_ERR_ZDRV (no device), ZV_ERR_RESOURCE_ALLOCATION */
ZV_status ZVI_HwEfmBondingOverEnetInitShapingInfo(ZV_handle device);
/* An L1 and an L2 group of the link's own, the device fast (flow mode 2) and
   committed.
   @return ZV_ERR_ZDRV without the chip's hardware device (FMU state) or
           the device; the FMU's refusals, with the groups taken given back */
ZV_status ZVI_HwEfmBondingOverEnetCreateShapingGroupsOnLink(ZV_handle device);
/* The link's groups disabled and deleted (L2, then L1; the first error
   stops), its shaping info reset and the device hierarchical again. */
ZV_status ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink(ZV_handle device);
/* MAC2 of the link's PHY: bits 2 and 1 cleared (the word saved first), and
   the saved word written back. @return ZV_ERR_ZDRV, ZV_ERR_DEVICE */
ZV_status ZVI_HwEfmBondingOverEnetCrcInMac2Reset(ZV_handle device, ZVI_efm_link *link);
ZV_status ZVI_HwEfmBondingOverEnetCrcInMac2Restore(ZV_handle device, ZVI_efm_link *link);
/* value << 20 ORed into the device's CFU transmit user-data word. */
ZV_status ZVI_HwEfmBondingOverEnetCfuTxEntryUDSet(ZV_handle device, struct ZVI_device_record *record, ZV_U32 value);
/* The shaping info of a device; NULL when it has none. */
ZVI_efm_shaping_info *ZVI_HwEfmShapingInfo(const struct ZVI_device_record *device);

#ifdef __cplusplus
}
#endif

#endif
