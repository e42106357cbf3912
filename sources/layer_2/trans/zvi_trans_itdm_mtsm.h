/*
 * MTSM blocks of the iTDM tables: the list of slot groups of the channels
 * that share one CPT of a flow (multiple mapping). A CPT carries its one
 * channel directly in its word; when a second channel of the same flow, TDM
 * port and multiframe comes, the CPT turns to MTSM mode and its block lists
 * every channel; when one channel is left, the CPT turns back.
 *
 *   block  32 big-endian u16 words, 64 bytes, number
 *          (v & 7) * 2 + (v >> 3) * flows per port * 2 + direction
 *   entry  one word for a one-slot channel, two (even-aligned) for a wider one:
 *          bits 0-8 location, 9-13 first slot, 14 in use, 15 two words;
 *          the second word holds the slot count
 *
 * An added channel's entry is written with the in-use bit clear: the firmware
 * sets it when it takes the add. A search treats only in-use words as taken;
 * it never runs before the firmware has taken the previous add of the same
 * half, since every command waits for the half's ready bit.
 */
#ifndef ZVI_TRANS_ITDM_MTSM_H
#define ZVI_TRANS_ITDM_MTSM_H

#include "core/system/zvi_itdm.h"
#include "zdrv_itdm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ITDM_MTSM_WORDS 32u
#define ZVI_ITDM_MTSM_IN_USE 0x4000u
#define ZVI_ITDM_MTSM_PAIR 0x8000u
/* CPT word: MTSM mode, written by the driver, the row marks of the device commit. */
#define ZVI_ITDM_CPT_MTSM 0x80000u
#define ZVI_ITDM_CPT_WRITTEN 0x40000u
#define ZVI_ITDM_CPT_MARKS 0x30000u

/* One channel's slot group as an MTSM entry or a direct CPT word names it. */
typedef struct ZVI_itdm_slot_group {
    ZV_U32 location;
    ZV_U32 first_slot;
    ZV_U32 num_slots;
} ZVI_itdm_slot_group;

/* Block number of CPT v in direction tx (0 receive, 1 transmit), and its host view. */
ZV_U32 ZVI_TransItdmMtsmBlock(const ZVI_itdm_core *it, ZV_U32 v, ZV_U32 tx);
uintptr_t ZVI_TransItdmMtsmHost(const ZVI_itdm_core *it, ZV_U32 v, ZV_U32 tx);

/* The first free entry of CPT v's block: a word, or an aligned pair.
   @return ZV_ERR_ITDM_FREE_MTSM_ENTRY_WAS_NOT_FOUND (entry 0) */
ZV_status ZVI_TransItdmFreeMtsmEntryGet(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 *entry,
                                        ZV_U32 two_words);

/* Where a channel would go in CPT v's block, without writing: with the CPT
   still direct (cpt_word without ZVI_ITDM_CPT_MTSM) the block is taken as
   holding the CPT's own channel at entry 0 only. *words_used is the block's
   used length after the add.
   @return ZV_ERR_ITDM_FREE_MTSM_ENTRY_WAS_NOT_FOUND */
ZV_status ZVI_TransItdmMtsmPlan(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 cpt_word, ZV_U32 v,
                                const ZV_ch_trans_itdm *config, ZV_U32 *entry, ZV_U32 *words_used);

/* Adds the channel to CPT v's block at the entry ZVI_TransItdmMtsmPlan chose;
   a direct CPT's block is cleared first and its own channel written as entry 0. */
void ZVI_TransItdmChannelMtsmInit(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 cpt_word, ZV_U32 v,
                                  const ZV_ch_trans_itdm *config, ZV_U32 entry);

/* The slot group a direct CPT word or a block entry names. */
ZVI_itdm_slot_group ZVI_TransItdmDirectGroup(ZV_U32 cpt_word);
ZVI_itdm_slot_group ZVI_TransItdmMtsmEntryGroup(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 entry);

/* A direct CPT word for one slot group (the marks and CPT id are the caller's). */
ZV_U32 ZVI_TransItdmDirectWord(ZVI_itdm_slot_group g);

/* The entry in use other than `except`. @return ZV_ERR_ITDM_FIRST_CHANNEL_MTSM_NOT_FOUND */
ZV_status ZVI_TransItdmMtsmOtherEntry(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 except,
                                      ZV_U32 *entry);

/* The used length of the block once `entry` is gone (the end of the last entry left). */
ZV_U32 ZVI_TransItdmMtsmUsedWithout(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 entry);

/* Clears an entry's words; gives its location a new value. */
void ZVI_TransItdmMtsmEntryClear(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 entry);
void ZVI_TransItdmMtsmEntryMove(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 entry, ZV_U32 location);

#ifdef __cplusplus
}
#endif

#endif
