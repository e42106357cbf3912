/*
 * The transmit PHY table (TPT): one 64-byte entry in chip memory per
 * transmit PHY the firmware schedules (UPI PHYs, the ATM and packet sides of
 * TDI ports, IMA and G.bond groups, MLPPP and MFR bundles, MCH devices,
 * EFM-bonding groups, ZMUX PHYs) and the extra entries ATM hierarchical
 * shaping takes.
 *
 * Each entry index has a status byte in host memory:
 *
 *   0 free --reserve (device creates, system commits)--> 1 allocated
 *   0 free --commit (ATM hierarchical count)-----------> 2 hierarchical, free
 *   2 --ZVI_TptAllocateHier--> 3 hierarchical, in use --ZVI_TptFreeHier--> 2
 *
 * Life cycle (all under the registry lock of the caller):
 *
 *   system init   ZVI_TptInitialize: base table from the firmware's features,
 *                 every status 0
 *   before commit reservations (status 1)
 *   commit        ZVI_TptCommit: hierarchical entries (status 2); the table of
 *                 highest used index + 1 entries placed in chip memory
 *                 (TA base 226) and every allocated entry cleared
 *   after commit  entries rewritten by their owners (clear, rate tables,
 *                 enhanced QoS, the scheduling units' transmit queues)
 *
 * Invariants:
 *  1. A reservation never reaches outside the status array, and a UPI PHY
 *     never reaches into another port's slots: such a request is refused
 *     and nothing changes.
 *  2. The index functions answer an index inside the layout, or
 *     ZVI_TPT_NO_INDEX for a key (or UPI PHY) they do not place.
 *  3. An entry is written only below highest + 1 of a committed table: an
 *     index outside it is refused (ZV_ERR_ZDRV), the table untouched.
 *  4. The record, base table and status array are one host allocation owned
 *     by the chip's resource entry 85 (freed at re-init and driver release).
 *  5. Entry 0 is never hierarchical: a rate-table word of 0 names the
 *     device's own entry, so no group or shared entry may sit at offset 0.
 */
#ifndef ZVI_TPT_H
#define ZVI_TPT_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_atm_device_head;

/* Base-table slots. */
enum {
    ZVI_TPT_SLOT_UPI = 0,
    ZVI_TPT_SLOT_UPI_NEXT = 1, /* UPI base + PHY slots per UPI port */
    ZVI_TPT_SLOT_TDI = 2,      /* two per TDI port: ATM, then packet */
    ZVI_TPT_SLOT_IMA = 3,      /* two per IMA group */
    ZVI_TPT_SLOT_MLPPP = 4,    /* two per bundle */
    ZVI_TPT_SLOT_MFR = 5,      /* two per bundle */
    ZVI_TPT_SLOT_MCH = 6,
    ZVI_TPT_SLOT_ZMUX_ATM = 7,
    ZVI_TPT_SLOT_ZMUX_PKT = 8,
    ZVI_TPT_SLOT_GBOND = 9,    /* one per group */
    ZVI_TPT_SLOT_EFM = 10,     /* one per EFM-bonding transmit group */
    ZVI_TPT_SLOT_END = 11,     /* end of the layout */
    ZVI_TPT_SLOTS = 12
};

#define ZVI_TPT_HIER_ENTRIES 4096u /* the status array's entries beyond the layout */
#define ZVI_TPT_ENTRY_SIZE 64u
#define ZVI_TPT_ENTRY_WORDS 16u
#define ZVI_TPT_VBUS 8u            /* the table and the staging entry */
#define ZVI_TPT_RATE_TABLE_VBUS 9u /* hierarchical rate tables */
#define ZVI_TPT_NO_INDEX 0xFFFFu   /* no entry: index functions, highest used index */
#define ZVI_TPT_TA_BASE 226u

/* Status bytes. */
#define ZVI_TPT_FREE 0u
#define ZVI_TPT_ALLOCATED 1u
#define ZVI_TPT_HIER_FREE 2u
#define ZVI_TPT_HIER_USED 3u

/* Firmware features that size the layout. */
#define ZVI_TPT_FEATURE_EXTENDED 66u
#define ZVI_TPT_FEATURE_LARGE 140u

/* Host command of the bundle statistics assignment: | TPT index. */
#define ZVI_TPT_BUNDLE_ASSIGN_CMD 0x4E000000u

/* The chip's TPT record (resource entry 85, zvi::slot::Tpt). */
typedef struct ZVI_tpt {
    ZV_U32 table;             /* chip address of entry 0; 0 before the commit and when no entry is used */
    uintptr_t table_host;     /* host address of entry 0 */
    ZV_U32 staging;           /* chip address of the staging entry (ATM hierarchical shaping), else 0 */
    uintptr_t staging_host;
    ZV_U16 highest;           /* highest used index; ZVI_TPT_NO_INDEX when none */
    ZV_U16 length;            /* entries of the status array: base slot 11 + 4,096 */
    ZV_U8 *status;            /* one status byte per index */
    ZV_U16 *base;             /* the twelve base slots */
} ZVI_tpt;

/* ---- sizing ------------------------------------------------------------------- */

/* System init: the record from the firmware's features 66, 52, 72, 34, 33,
   140 (and 84), every entry free. @return ZV_ERR_RESOURCE_ALLOCATION */
ZV_status ZVI_TptInitialize(ZV_U32 chip);

/* Whether the firmware runs the extended layout (feature 66). @return ZV_OK */
ZV_status ZVI_TptModeCheck(ZV_U32 chip, ZV_U8 *extended);
/* 336 with firmware feature 140, else 128. */
ZV_U32 ZVI_ImaUpiPhyOffset(ZV_U32 chip);

/* ---- reservations before the commit (status 1) ------------------------------
   @return ZV_ERR_MAX_TPTS_EXCEEDED when the index lies outside the status
           array (nothing reserved); ZV_ERR_ZDRV for a NULL table */
ZV_status ZVI_TptAllocateUpi(ZVI_tpt *table, ZV_U32 port, ZV_U32 phy); /* + ZV_ERR_PHY: PHY >= port stride */
ZV_status ZVI_TptAllocateTdi(ZVI_tpt *table, ZV_U32 family, ZV_U32 n); /* family 0 ATM, 1 packet; n = TDI id - 4 */
ZV_status ZVI_TptAllocateIma(ZVI_tpt *table, ZV_U32 group);
ZV_status ZVI_TptAllocateGbond(ZVI_tpt *table, ZV_U32 group);
ZV_status ZVI_TptAllocateMlppp(ZVI_tpt *table, ZV_U32 bundle);
ZV_status ZVI_TptAllocateMfr(ZVI_tpt *table, ZV_U32 bundle);
ZV_status ZVI_TptAllocateMch(ZVI_tpt *table, ZV_U32 offset, ZV_U32 n);
/* base slot s + n x stride (EFM bonding: s 10, stride 1); + ZV_ERR_ZDRV without the chip's record */
ZV_status ZVI_TptAllocateEntry(ZV_U32 chip, ZV_U32 slot, ZV_U8 stride, ZV_U32 n);
/* ZMUX: a ATM and b packet PHYs; with both, every index from the ZMUX ATM
   base to the last packet PHY. Nothing is reserved unless all fit. */
ZV_status ZVI_TptAllocateZmux(ZVI_tpt *table, ZV_U32 atm, ZV_U32 pkt);

/* Status bytes: 0 (free) for an index outside the array or a missing table. */
ZV_U8 ZVI_TptStatusTdi(ZV_U32 chip, ZV_U32 family, ZV_U32 n);
ZV_U8 ZVI_TptStatus(const ZVI_tpt *table, ZV_U32 index);
/* @return ZV_ERR_MAX_TPTS_EXCEEDED outside the array, ZV_ERR_ZDRV for a NULL table */
ZV_status ZVI_TptRegister(ZVI_tpt *table, ZV_U32 index, ZV_U8 value);

/* Hierarchical-shaping entries: the lowest status-2 index, now 3, or
   ZVI_TPT_NO_INDEX when none is free; the free puts a status-3 entry back to
   2 (any other index is left as it is). */
ZV_U16 ZVI_TptAllocateHier(ZVI_tpt *table);
void ZVI_TptFreeHier(ZVI_tpt *table, ZV_U32 index);

/* ---- index computation (no state change) ------------------------------------------ */

/* Packet PHYs: keys 0-3 UPI port, 4-19 TDI port, 39 MLPPP and 42 MFR bundle
   PHY, 43 EFM-bonding group, 1693-1948 G.bond group, 1949-2204 MLPPP bundle,
   2205-3228 MCH device, 3565-11628 ZMUX packet device. */
ZV_U32 ZVI_TptIndexPkt(ZV_U32 chip, const ZVI_tpt *table, ZV_U32 key, ZV_U32 phy, ZV_U32 zmux_phy);
/* ATM PHYs: keys 0-3 UPI port (bit 31 of the multi-PHY word: ZMUX), 4-19 TDI
   port, 1437-1692 IMA group, 1693-1948 G.bond group. */
ZV_U32 ZVI_TptIndexAtm(ZV_U32 chip, const ZVI_tpt *table, ZV_U32 key, ZV_U32 phy, ZV_U32 multi_phy,
                       ZV_U32 zmux_phy);

/* ---- commit and entries -------------------------------------------------------------- */

/* System commit: see the life cycle above.
   @return ZV_ERR_MAX_TPTS_EXCEEDED when fewer entries are free than the ATM
           module's hierarchical count (the reservations made stay)
   @return ZV_ERR_TPT_ALLOCATION when chip memory runs out
   @return ZV_ERR_ZDRV without the record */
ZV_status ZVI_TptCommit(ZV_U32 chip);

/* Entry index: word 0 = kind << 29, words 1-8 0; with rate 0 word 9 = value,
   words 10-15 0; with a rate, word 11 = its hierarchical-shaping word
   (ZVI_PsuHierShapingConfig) and words 9, 10, 12-15 0.
   @return ZV_ERR_ZDRV for an index outside the committed table or a NULL table
   @return the shaping word's failure (the entry keeps words 9-15) */
ZV_status ZVI_TptClear(ZVI_tpt *table, ZV_U32 chip, ZV_U32 index, ZV_U32 kind, ZV_U32 value, ZV_U64 rate);

/* Clear the entry of MFR bundle `bundle` / MCH device n (kind 0, value 0). */
ZV_status ZVI_TptResetMfr(ZV_U32 chip, ZV_U32 bundle);
ZV_status ZVI_TptResetMch(ZV_U32 chip, ZV_U32 n);

/* A UPI device's entry in enhanced-QoS mode: word 0 0x10080000 when the
   priority byte or the fifth word is not 0, else 0x10000000; word 1 first,
   word 5 fifth, word 6 sixth, word 7 priority << 24, word 8 kept, others 0.
   @return ZV_ERR_ZDRV as ZVI_TptClear */
ZV_status ZVI_TptInitEnhancedQosMode(ZV_U32 chip, ZV_U32 index, ZV_U32 first, ZV_U32 fifth, ZV_U32 sixth,
                                     ZV_U8 priority);

/* A hierarchically shaped ATM device's rate table: rate_table_length words
   on virtual bus 9 (its chip and host address stored in the record), filled
   by the ATM scheduling unit for the devices whose keys it keeps (types 0,
   13 and 14; its result is not used), and entry index pointing at it.
   @return ZV_ERR_TPT_ALLOCATION when chip memory runs out
   @return ZV_ERR_ZDRV as ZVI_TptClear, or for an empty rate table */
ZV_status ZVI_RtptInit(ZV_U32 chip, ZV_U32 index, struct ZVI_atm_device_head *record);
/* Writes words 0-3 of the entry at host address `entry` from the record:
   bit 31 | TPT kind << 29, the idle-cell format in bits 23-22, the table's
   start, current position and last word. */
void ZVI_RtptWrite(const struct ZVI_atm_device_head *record, uintptr_t entry);
/* The same words into the chip's staging entry, for a rate table the
   firmware is to take next (the record's rate_table and rate_table_length
   name it); *staging is the staging entry's chip address.
   @return ZV_ERR_ZDRV without the record or its staging entry (the commit
           takes one only when ATM hierarchical shaping has entries) */
ZV_status ZVI_RtptStage(ZV_U32 chip, const struct ZVI_atm_device_head *record, ZV_U32 *staging);

/* The host address of committed entry `index` (its sixteen words), or 0 for
   an index outside the committed table (or no table). */
uintptr_t ZVI_TptEntryHost(ZV_U32 chip, ZV_U32 index);

/* Bundle statistics: host command 0x4E000000 | the TPT index of the bundle's
   device (with hierarchical shaping, the index list's entry of `group` in the
   parallel list of `count` shaping groups), the bundle as data.
   @return ZV_ERR_BAD_SHAPING_GROUP for a group not in the list (or none)
   @return the host command's status */
ZV_status ZVI_TptBundleAssign(ZV_U32 chip, ZV_U32 bundle, ZV_U32 index, ZV_U32 hier, ZV_U32 count,
                              const ZV_U16 *groups, const ZV_U16 *indexes, ZV_U16 group);

/* The chip's record, or NULL. */
ZVI_tpt *ZVI_TptGet(ZV_U32 chip);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::tpt {

/* ---- ZVI_tpt_entry: 16 big-endian words at table + 64 i --------------------------------- */

struct Word0 : zvl::Reg<Word0, 0x0> {      /* control word (RW, shared with the firmware) */
    static constexpr Field priority{19, 1}; /* enhanced QoS: a priority or fifth word is given */
    static constexpr Field idle{22, 2};     /* ATM idle-cell format */
    static constexpr Fields tq{27, 1, 4, -1}; /* TQ 0-3 hold descriptors: bits 27, 26, 25, 24 */
    static constexpr Field enhanced{28, 1}; /* enhanced-QoS entry */
    static constexpr Field kind{29, 3};     /* entry kind */
    static constexpr Field rate_table{31, 1};
};
static_assert(Word0::pack(Word0::enhanced(1), Word0::priority(1)) == 0x10080000u);
static_assert(Word0::pack(Word0::kind(5), Word0::idle(2)) == 0xA0800000u);
static_assert(Word0::tq.well_formed() && Word0::tq[0].mask() == 1u << 27 && Word0::tq[3].mask() == 1u << 24);

struct Word : zvl::Reg<Word, 0x0, zvl::RW, ZVI_TPT_ENTRY_WORDS> {}; /* word w of the entry */

/* TQ q (0-3): first descriptor in word 1 + q, last in word 5 + q. */
struct First : zvl::Reg<First, 0x4, zvl::RW, 4> {};
struct Last : zvl::Reg<Last, 0x14, zvl::RW, 4> {};
/* Rate-table entries: start, current position, last word. */
struct RateStart : zvl::Reg<RateStart, 0x4> {};
struct RateCurrent : zvl::Reg<RateCurrent, 0x8> {};
struct RateLast : zvl::Reg<RateLast, 0xC> {};
/* Enhanced QoS: the given first, fifth and sixth words, the priority byte. */
struct Fifth : zvl::Reg<Fifth, 0x14> {};
struct Sixth : zvl::Reg<Sixth, 0x18> {};
struct Priority : zvl::Reg<Priority, 0x1C> {
    static constexpr Field priority{24, 8};
};
struct Value : zvl::Reg<Value, 0x24> {};   /* word 9: the cleared entry's value */
struct Shaping : zvl::Reg<Shaping, 0x2C> {}; /* word 11: the hierarchical-shaping word */

} // namespace zvi::tpt
#endif

#endif
