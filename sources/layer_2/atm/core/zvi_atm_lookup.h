/*
 * VPI/VCI lookup: how a received cell finds its receive channel.
 *
 * Per lookup group the commit lays out a VPRT (table mode: one 8-byte entry
 * per device index naming the device's VCRT), a hash table (hash mode), a
 * 64K direct table (modes 2 and 9) and a VP lookup table (4,096 words per
 * device key). A device's VCRT is one block on virtual bus 12: level 1 one
 * 8-byte entry per VPI of its span {last VCI << 16 | first VCI, level-2
 * offset}, then for every range in list order and every VPI of it a level-2
 * run of one half-word per VCI (the receive channel index, 0xFFFF none).
 *
 * The firmware reads the tables concurrently: a channel value is written as
 * one half-word (VCRT, VP entry) or one hash-entry update.
 */
#ifndef ZVI_ATM_LOOKUP_H
#define ZVI_ATM_LOOKUP_H

#include <stdint.h>

#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_VCRT_VBUS 12u
#define ZVI_ATM_NO_CHANNEL 0xFFFFu
#define ZVI_ATM_VP_MEMBER 0xFFFEu      /* VP entry of an AAL0 group member */
#define ZVI_ATM_VP_LEVEL 0x80000000u   /* the VCI of a VP-level channel */
#define ZVI_ATM_VP_ENTRIES 4096u       /* VP lookup words per device key */
#define ZVI_ATM_PROTOCOL_AAL0 0u
#define ZVI_ATM_PROTOCOL_CELL_SWITCH 14u
#define ZVI_ATM_PROTOCOL_OAM 16u
#define ZVI_ATM_PROTOCOL_AAL0_GROUP 18u

/* Bytes of the device's VCRT block (0 without ranges).
   @return ZV_ERR_ATM_RANGE for an inverted range, ZV_ERR_MEMORY_ALLOCATION
           for a block beyond 4 GB */
ZV_status ZVI_VcrtBlockSizeCalc(ZV_U32 chip, const ZVI_atm_device *device, ZV_U32 *size);
/* Allocates the block and stores its offset in the VPRT entry.
   @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_VcrtAlloc(ZV_U32 chip, uintptr_t vprt_entry, ZV_U32 ignored, ZV_U32 size);
/* Fills the VPRT entry, level 1 and level 2.
   @return ZV_ERR_ZDRV (no registry, or no block in the entry), ZV_ERR_ATM_RANGE */
ZV_status ZVI_VcrtInit(ZV_U32 chip, uintptr_t vprt_entry, const ZVI_atm_device *device);
/* Initialises a pending table-mode device's VCRT (entry = its index in the
   group's VPRT). @return ZV_ERR_ZDRV, ZV_ERR_CONFIG, ZVI_VcrtInit's errors */
ZV_status ZVI_VcrtCheck(ZV_U32 chip, ZVI_atm_device *device, ZV_U32 lookup_group);

/* The first range holding the VPI decides. @return ZV_ERR_VPRANGE, ZV_ERR_VCRANGE */
ZV_status ZVI_AtmLookupTableValidate(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci);
/* A modify's check of a new pair against the device's tables.
   @return ZV_ERR_BAD_LOOKUP_MODE, ZV_ERR_CONFIG, ZV_ERR_VPRANGE, ZV_ERR_VCRANGE */
ZV_status ZVI_AtmVpiVciLookUp(ZV_U32 chip, const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci);

/* One VCRT half-word. @return ZV_ERR_ZDRV without the device's VCRT,
   ZV_ERR_VPRANGE / ZV_ERR_VCRANGE outside its span (nothing written) */
ZV_status ZVI_AtmLookupTableInsert(ZV_U32 chip, const ZVI_atm_record *atm, const ZVI_atm_device *device,
                                   ZV_U32 vpi, ZV_U32 vci, ZV_U32 value);
/* One VP entry {high, low}. @return ZV_ERR_ZDRV without the table,
   ZV_ERR_VPRANGE for a VPI of 4096 or more or a key beyond the table's PHYs */
ZV_status ZVI_AtmVpLookupInsert(const ZVI_atm_record *atm, const ZVI_atm_device *device, ZV_U32 vpi, ZV_U16 low,
                                ZV_U16 high);
/* The policer half (bytes 0-1) of a VP entry; the channel half stays.
   @return as ZVI_AtmVpLookupInsert */
ZV_status ZVI_AtmVpLookupPolicerSet(const ZVI_atm_record *atm, const ZVI_atm_device *device, ZV_U32 vpi, ZV_U16 high);
/* The device key of a lookup entry (hash: the multi-class index for G.999). */
ZV_U32 ZVI_AtmDeviceKey(const ZVI_atm_device *device, ZV_U32 for_hash);

ZV_status ZVI_AtmLookupHashInsert(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_value,
                                  ZV_U32 member_data, ZV_U32 channel_value, ZV_U32 policer_value, ZV_U32 member_flag,
                                  ZV_U32 mode);
ZV_status ZVI_AtmLookupHashRemove(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 member_value, ZV_U32 vci,
                                  ZV_U32 member_flag);
ZV_status ZVI_AtmLookupHashInsertMemberStat(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_word,
                                            ZV_U32 channel_value, ZV_U32 policer_value, ZV_U32 mode);
ZV_status ZVI_AtmLookupHashRemoveMemberStat(const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_word,
                                            ZV_U32 data);

/* The enable's writer (policer: the channel's policer value). */
ZV_status ZVI_AtmLookupInsertVpiVci(ZV_U32 chip, const ZVI_atm_record *atm, const ZVI_atm_device *device,
                                    ZV_U32 policer, ZV_U32 protocol, ZV_U32 channel_value, ZV_U32 member_flag,
                                    ZV_U32 lookup_mode, ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_value,
                                    ZV_U32 member_data);
/* The disable's writer: the channel value becomes 0xFFFF (a hash key stays,
   with the policer value given). */
ZV_status ZVI_AtmLookupRemoveVpiVci(ZV_U32 chip, const ZVI_atm_record *atm, const ZVI_atm_device *device,
                                    ZV_U32 policer, ZV_U32 protocol, ZV_U32 member_flag, ZV_U32 lookup_mode,
                                    ZV_U32 vpi, ZV_U32 vci, ZV_U32 member_value, ZV_U32 member_data);

/* An AAL0 group member's lookup entry. */
typedef struct ZVI_atm_member_entry {
    ZV_U16 vpi;
    ZV_U32 vci;
    ZV_U32 member_value; /* 0xFFFFFFFF means 0 */
    ZV_U16 half;
    ZV_U8 option;
} ZVI_atm_member_entry;
ZV_status ZVI_AtmLookupInsertVpiVciMemberStat(ZV_U32 chip, const ZVI_atm_record *atm, const ZVI_atm_device *device,
                                              ZV_U32 policer, ZV_U32 channel_value, ZV_U32 member_flag,
                                              const ZVI_atm_member_entry *member);

/* Copies the channel's 12 header bytes into its extended-header entry (mode bit 4). */
void ZVI_AtmExtHeaderCopy(const ZVI_atm_record *atm, ZV_U32 channel, const ZV_U8 *header);
/* The name of a lookup-mode combination, "UNKNOWN" for others. */
const char *ZVI_AtmLookupString(ZV_U32 ext_header, ZV_U32 uni, ZV_U32 hash, ZV_U32 vp);

#ifdef __cplusplus
}
#endif

#endif
