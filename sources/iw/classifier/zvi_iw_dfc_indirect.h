/*
 * DFC indirect actions: shared action records in chip memory (16 bytes
 * each, virtual bus 21, thread-arbiter base 224) that classifier rules of
 * match action 13 point to. The host block lives in the chip's
 * interworking global record (iw_indirect_action_block); it is sized at
 * interworking init and its chip table made at commit
 * (zvi_iw_init_parts.h).
 *
 *   free --create--> taken --modify--> taken
 *   taken --delete (no rule uses it)--> free (appended at the tail)
 *
 * Invariants:
 *  1. An entry is taken exactly while word0 has ZVI_DFC_INDIRECT_TAKEN; a
 *     handle whose index is outside the table or not taken is refused.
 *  2. `uses` counts rules whose written side names the action,
 *     `pending_uses` those whose pending side does; the entry's aggregation
 *     holds one committed use of it, its statistics handle one use of that
 *     entry.
 *  3. Every check of a create or modify runs before anything is taken,
 *     moved or written: a refused call leaves counts and chip as they were.
 *  4. A modify that changes the word at offset 12 (filter mask or MAC
 *     address) first reduces the flag half-word to 0x800, and writes the
 *     whole flag half-word last, so the firmware never applies a half-written
 *     word.
 */
#ifndef ZVI_IW_DFC_INDIRECT_H
#define ZVI_IW_DFC_INDIRECT_H

#include "zdrv_iw_class.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DFC_INDIRECT_SUBTYPE 1u
#define ZVI_DFC_INDIRECT_ENTRY 16u
#define ZVI_DFC_INDIRECT_TAKEN 0x1u /* word0 of a taken host entry */

/* Chip entry flags (offset 0). */
#define ZVI_DFC_INDIRECT_F_FORWARD 0x8000u
#define ZVI_DFC_INDIRECT_F_STATS 0x4000u
#define ZVI_DFC_INDIRECT_F_LOG 0x2000u
#define ZVI_DFC_INDIRECT_F_FILTER_MASK 0x1000u
#define ZVI_DFC_INDIRECT_F_TYPE_1 0x800u
#define ZVI_DFC_INDIRECT_F_MAC_REPLACE 0x400u
#define ZVI_DFC_INDIRECT_F_TYPE_17 0x200u

/* The first (written) or second (pending) use count of an indirect action
   taken by a classifier rule.
   @return ZV_ERR_IW_INDIRECT_ACTION_INVALID_HANDLE for a handle that is not
           a taken action of the chip's table */
ZV_status ZVI_IwDfcIndirectActionCheck(ZV_handle action);
/* Adds `delta` (+1 / -1, never below 0) to the first (`pending` 0) or
   second (`pending` 1) use count; a handle of 0 or not taken is ignored. */
void ZVI_IwDfcIndirectActionUse(ZV_handle action, ZV_U32 pending, ZV_S32 delta);

/* Workers of the public calls (registry lock held). */
ZV_handle ZVI_IwDfcIndirectActionCreate(ZV_U32 chip, const ZV_dfc_indirect_action *config);
ZV_status ZVI_IwDfcIndirectActionModify(ZV_handle action, ZV_U32 command, const ZV_dfc_indirect_action *config);
ZV_status ZVI_IwDfcIndirectActionDelete(ZV_handle action);

#ifdef __cplusplus
}

#include "zvl_access.h"

/* The chip entry of an indirect action, field by field (big-endian, 16 bytes). */
namespace zvi::dfc_indirect {
struct Word0 : zvl::Reg<Word0, 0> {
    static constexpr Field flags{16, 16};       /* ZVI_DFC_INDIRECT_F_* */
    static constexpr Field aggregation{0, 16};  /* aggregation index (the handle's low 16 bits) */
};
struct Word1 : zvl::Reg<Word1, 4> {
    static constexpr Field stats{16, 16};       /* statistics entry index (the handle's low 16 bits) */
    static constexpr Field log{0, 16};          /* log value with bit 15 set */
};
struct Word2 : zvl::Reg<Word2, 8> {
    static constexpr Field type17{24, 8};       /* value of action type 17; byte 9 not written */
    static constexpr Field mac_high{0, 16};     /* MAC replace: the first two address bytes */
};
struct Word3 : zvl::Reg<Word3, 12> {};          /* MAC replace: the last four bytes, or the filter mask */
static_assert(Word0::pack(Word0::flags(0x8000), Word0::aggregation(0x21)) == 0x80000021u);
} // namespace zvi::dfc_indirect
#endif

#endif
