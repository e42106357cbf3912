/*
 * The serial arbiter (SA): which TRSs may serve each serial of the chip, and
 * at which firmware entry point they start.
 *
 * A serial is one direction of one interface or one internal requester. Its
 * AA entry (agent arbiter, zvi_hw_aa.h) carries its TRS limit and mask; its
 * profile in the program-counter table names the entry point of each engine
 * group (zvi_hw_sa_pct.cpp). The SA owns the chip's AA and CFU records.
 *
 * Serial numbers 0-136 (ZVI_HwSerialIdIndexEnum) name the serials in two
 * tables of the record: the AA entry slots (0-118) and the profile map
 * (0-136). Numbers 0-75 mean the same in both:
 *
 *   0-7     UPI ports 0-3: receive 2p, transmit 2p + 1
 *   8-39    Ethernet ports 20-35: receive 2p - 32, transmit 2p - 31
 *   40-43   XGI ports 36, 37: as Ethernet
 *   44-75   TDI ports 4-19: receive 2p + 36, transmit 2p + 37
 *
 * AA slots 76-114 hold TGU-purpose agents, 117 the scheduler's (or link
 * aggregation's) transmit agent, 118 EFM bonding's. Profile-map numbers 76-91
 * are TGUs 0-15, 97 the commit serial, 98-115 second receive entries, 116-118
 * scheduler, link-aggregation and EFM-bonding transmit entries, 119-136
 * internal-switch transmit of ports 20-37 (p + 99).
 *
 * A hardware serial id (0-127) is how the agent arbiter and the firmware name
 * a serial: ids 0-95 are profile numbers; ids 96-127 are the TDI serials
 * 44-75 (id = serial + 52), fixed whatever profile they share.
 *
 * Life cycle (per chip, under the registry lock):
 *   system init    ZVI_SaInitialize (record, AA and CFU records), ZVI_SetTrsStl
 *   system commit  serial allocation fills slots and profiles, then
 *                  ZVI_SaCommit writes the AA and CFU tables and enables them
 *   run time       ZV_SaEntryGet / ZV_SaEntrySet, profile installs
 *   shut-down      ZVI_SaDecommit switches the AA off; ZVI_SaRelease frees
 *                  everything at driver release
 *
 * Invariants:
 *  1. serial_profile[s] is 255 or a profile whose in-use word is 1; a used
 *     profile's serial byte names the serial that took it (a TDI serial that
 *     shares another's profile keeps 255 in the map).
 *  2. Profiles are taken in increasing order and never freed; profile 95
 *     belongs to the commit serial (97) and no pair install takes it.
 *  3. Limit words never underflow: a chip without engines is refused.
 */
#ifndef ZVI_HW_SA_H
#define ZVI_HW_SA_H

#include <stdint.h>

#include "zdrv_sa.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_aa;
struct ZVI_aa_entry;
struct ZVI_cfu;

/* ---- serial numbers ---------------------------------------------------------- */

typedef enum ZVI_HwSerialIdIndexEnum {
    ZVI_SERIAL_UPI_FIRST = 0,        /* UPI port p: 2p, 2p + 1 */
    ZVI_SERIAL_ENET_FIRST = 8,       /* Ethernet port p (20-35): 2p - 32, 2p - 31 */
    ZVI_SERIAL_XGI_FIRST = 40,       /* XGI ports 36, 37 */
    ZVI_SERIAL_TDI_FIRST = 44,       /* TDI port p (4-19): 2p + 36, 2p + 37 */
    ZVI_SERIAL_TDI_LAST = 75,
    ZVI_SERIAL_TGU_FIRST = 76,       /* profile map: TGU t at 76 + t */
    ZVI_SERIAL_COMMIT = 97,          /* profile map: the commit serial (profile 95) */
    ZVI_SERIAL_ENET_RX2_FIRST = 98,  /* profile map: second receive of port p at 98 + p - 20 */
    ZVI_SERIAL_XGI_RX2_FIRST = 114,
    ZVI_SERIAL_SCHEDULER_TX = 116,   /* profile map */
    ZVI_SERIAL_LAG_TX = 117,         /* profile map; AA slot 117: scheduler or link aggregation */
    ZVI_SERIAL_EFM_TX = 118,         /* profile map and AA slot */
    ZVI_SERIAL_INTSW_TX_FIRST = 119, /* profile map: internal-switch transmit of port p at p + 99 */
    ZVI_SERIAL_LAST = 136
} ZVI_HwSerialIdIndexEnum;

#define ZVI_SA_SERIAL_ENTRIES 119u /* AA entry slots 0-118 */
#define ZVI_SA_SERIALS 137u        /* profile-map numbers 0-136 */
#define ZVI_SA_PROFILES 96u
#define ZVI_SA_GROUPS 4u           /* engine groups (Zelhives) */
#define ZVI_SA_NONE 255u           /* no profile / free profile's serial */
#define ZVI_SA_HW_IDS 128u
#define ZVI_SA_TDI_ID_OFFSET 52u   /* hardware id of TDI serial s = s + 52 */
#define ZVI_SA_COMMIT_PROFILE 95u
#define ZVI_SA_COMMIT_ENTRY_POINT 95u
#define ZVI_SA_ENGINES 12u         /* engines (Zelcores), 3 per group */

/* ---- records ------------------------------------------------------------------- */

/* One program-counter profile. */
typedef struct ZVI_sa_profile {
    ZV_U32 in_use;                          /* 0 free, 1 used */
    ZV_U16 entry_point[ZVI_SA_GROUPS];      /* per engine group; 0: the group does not serve it */
    ZV_U8 serial;                           /* serial that took it; 255 while free */
} ZVI_sa_profile;

/* The chip's SA record (resource entry 51). */
typedef struct ZVI_sa_registry {
    struct ZVI_aa *aa;
    struct ZVI_cfu *cfu;
    struct ZVI_aa_entry *serial_entry[ZVI_SA_SERIAL_ENTRIES]; /* NULL until allocated */
    ZVI_sa_profile profile[ZVI_SA_PROFILES];
    ZV_U32 serial_profile[ZVI_SA_SERIALS];                    /* 255 = none */
    struct ZVI_sa_owned *owned; /* host records made at serial allocation; freed with the record */
} ZVI_sa_registry;

/* ---- the TRS allocation record ---------------------------------------------------- */

#define ZVI_TRS_ALLOCATION_WORDS 61u

/* Words 0-1 the default TRS mask (four u16 group masks, group 0 first, in
   memory order), words 2-52 and 57-60 TRS limits, words 53-54 and 55-56 the
   group masks of entry points 93 and 105 (same form). Allocated at driver
   init, filled at system init (ZVI_SetTrsStl). */
typedef struct ZVI_trs_allocation {
    ZV_U32 word[ZVI_TRS_ALLOCATION_WORDS];
} ZVI_trs_allocation;

#ifdef __cplusplus
static_assert(sizeof(ZVI_trs_allocation) == 4 * ZVI_TRS_ALLOCATION_WORDS);
#endif

#define ZVI_TRS_WORD_DEFAULT_MASK 0u
#define ZVI_TRS_WORD_EP93_MASK 53u
#define ZVI_TRS_WORD_EP105_MASK 55u

/* The four u16 group masks kept from word `first` on (0, 53 or 55). */
void ZVI_TrsAllocationMasksGet(const ZVI_trs_allocation *record, ZV_U32 first, ZV_U16 masks[4]);
void ZVI_TrsAllocationMasksSet(ZVI_trs_allocation *record, ZV_U32 first, const ZV_U16 masks[4]);

/* Weight k of limit word w (0 for the words that are not limits):
   L(k) = (n * k + 11) / 12 - 1 with n engines present. */
ZV_U32 ZVI_TrsLimitWeight(ZV_U32 word);

/* ---- engine groups and TRS masks ---------------------------------------------------- */

/* TRSs of an engine group within its mask word (low 8 bits of group): 0 and 2
   give 0x0000FFFF, 1 and 3 give 0xFFFF0000, others 0. */
ZV_U32 ZVI_ZelhiveTrsMask(ZV_U32 group);

/* The TRS masks of the groups that have an engine (capability 32): low =
   groups 0 (bits 15-0) and 1 (31-16), high = groups 2 and 3.
   @return the first capability read error (nothing written) */
ZV_status ZVI_TrsAllMaskGet(ZV_U32 chip, ZV_U32 *low, ZV_U32 *high);

/* Engines 0-11 whose capability-32 flag reads non-zero. */
ZV_U32 ZVI_ZelcoreNumGet(ZV_U32 chip);

/* words[0] = m[3] << 16 | m[2], words[1] = m[1] << 16 | m[0] (written first).
   @return ZV_ERR_TRS_SET_NOT_VALID_IN_CHIP_FAMILY when a mask names a TRS of
           a group without engines
   @return a capability read error */
ZV_status ZVI_GroupMaskToTrsMask(ZV_U32 chip, ZV_U32 words[2], const ZV_U16 m[4]);

/* Fills the chip's TRS allocation record: default mask and limit words.
   @return ZV_ERR_ZDRV when the chip has no engine or no record (nothing
           written: the limits would underflow)
   @return a capability read error */
ZV_status ZVI_SetTrsStl(ZV_U32 chip);

/* ---- serials ------------------------------------------------------------------------ */

/* Serial numbers and AA entry types of an API port index (low 16 bits); any
   output may be NULL. Ports 39-41 have no receive serial (receive outputs
   untouched).
   @return ZV_ERR_UNIMPLEMENTED for port 38 and ports 42 and above */
ZV_status ZVI_SaSerialGet(ZV_U32 port, ZV_U32 *rx_serial, ZV_U32 *tx_serial, ZV_U32 *rx_agent_type,
                          ZV_U32 *tx_agent_type);

/* Hardware id of a serial number.
   @return ZV_ERR_ZDRV without an SA record (serials 44-75 need none)
   @return ZV_ERR_INVALID_SERIAL_INDEX for a serial above 136, or one without
           profile (255 is then written to hw_id) */
ZV_status ZVI_HwSerialId(ZV_U32 chip, ZV_U32 serial, ZV_U32 *hw_id);

/* Serial number of a hardware id.
   @return ZV_ERR_INVALID_SERIAL_ID for an id of 128 or more, or a free profile
   @return ZV_ERR_ZDRV without an SA record */
ZV_status ZVI_HwSerialIndex(ZV_U32 chip, ZV_U32 hw_id, ZV_U32 *serial);

/* API port index of a hardware id (receive and transmit serial give the port).
   @return ZV_ERR_INVALID_SERIAL_ID when the serial has no port, or the
           errors of ZVI_HwSerialIndex */
ZV_status ZVI_ApiPortIndex(ZV_U32 chip, ZV_U32 hw_id, ZV_U32 *port);

/* The serial number kept by profile hw_id (0-95) of the chip's SA record.
   @return ZV_ERR_ZDRV without an SA record or for hw_id 96 or above */
ZV_status ZVI_RegistrySerialIndexGet(ZV_U32 chip, ZV_U32 hw_id, ZV_U32 *serial);

/* ---- life cycle -------------------------------------------------------------------- */

/* Creates the chip's SA record with its AA and CFU records and installs it (a
   record of an earlier system init is released first).
   @return ZV_ERR_RESOURCE_ALLOCATION, or the AA's or CFU's failure (nothing
           stays allocated, nothing installed) */
ZV_status ZVI_SaInitialize(ZV_U32 chip);

/* Frees the chip's SA record with the AA and CFU records and empties its
   entry (driver release). */
void ZVI_SaRelease(ZV_U32 chip);

/* System commit: profile 95 for the commit serial, then the AA and the CFU.
   @return ZV_ERR_ZDRV without an SA record, or the first failure */
ZV_status ZVI_SaCommit(ZV_U32 chip);

/* Switches the agent arbiter off (rules cleared, GMR 0).
   @return the register window's failure */
ZV_status ZVI_SaDecommit(ZV_U32 chip);

/* 1 when the agent arbiter runs; 0 also when the register window cannot be had. */
ZV_boolean ZVI_IsSaEnabled(ZV_U32 chip);

/* Workers of ZV_SaEntryGet / ZV_SaEntrySet (and of the system commands).
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before system commit
   @return ZV_ERR_WRONG_SERIAL_NAME for serial 118 or above
   @return ZV_ERR_ZDRV without an SA record
   @return ZV_ERR_SERIAL_NOT_ALLOC when the serial has no AA entry
   Get: ZV_ERR_AA_ENTRY_WRONG_STATE when the entry is not configured.
   Set: ZV_ERR_TRS_SET_NOT_VALID_IN_CHIP_FAMILY, ZV_ERR_TRS_LIMIT_TOO_HIGH
   (limit above 64), ZV_ERR_AA_ENTRY_WRONG_STATE (entry not allocated; the
   new configuration stays in the host entry). */
ZV_status ZVI_SaEntryGet(ZV_U32 chip, ZV_U32 serial, ZV_sa_entry *entry);
ZV_status ZVI_SaEntrySet(ZV_U32 chip, ZV_U32 serial, const ZV_sa_entry *entry);

/* Sets the receive-assembler flag of the CFU's receive half.
   @return ZV_ERR_ZDRV without SA record or CFU */
ZV_status ZVI_SaRxAssemblersModeSet(ZV_U32 chip);

/* Prints the AA registers (GMR, group maps, non-empty rules, PCT and PTL rows). */
ZV_status ZVI_SaHwDisplay(ZV_U32 chip, ZV_U32 level, uintptr_t window);

/* ---- sizes ----------------------------------------------------------------------------- */

ZV_U32 ZVI_SaPctTxOffsetGet(void);    /* 1: transmit profile after its receive profile */
ZV_U32 ZVI_SaStlSizeGet(void);        /* 100 */
ZV_U32 ZVI_SaSerCntsSizeGet(void);    /* 25 */
ZV_U32 ZVI_SaPctSizeGet(void);        /* 192 */
ZV_U32 ZVI_SaProfilesNumberGet(void); /* 96 */

/* ---- register forwards (base = AA register block) -------------------------------------- */

uintptr_t ZVI_SaRegBaseGet(uintptr_t window);
void ZVI_SaRegisterStlGet(uintptr_t base, ZV_U32 index, ZV_U8 *limit_out, ZV_U16 masks_out[4]);
void ZVI_SaRegisterGmrGet(uintptr_t base, ZV_U8 *enable_out, ZV_U8 *groups_out, ZV_U8 *mode_out);
ZV_U8 ZVI_SaRegisterSerCntsGet(uintptr_t base, ZV_U32 agent);
/* The engine-group counter word (the arbiter's only counter word besides the agents' bytes). */
ZV_U32 ZVI_SaRegisterWfCntsGet(uintptr_t base);
/* Group 0's entry point of program-counter row index. */
ZV_U16 ZVI_SaRegisterPctGet(uintptr_t base, ZV_U32 index);
/* Writes STL entry index with limit and the converted group masks.
   @return the errors of ZVI_GroupMaskToTrsMask (nothing written) */
ZV_status ZVI_SaRegisterStlSet(ZV_U32 chip, uintptr_t base, ZV_U32 index, ZV_U32 limit, const ZV_U16 group_masks[4]);

/* ---- small accessors ------------------------------------------------------------------- */

/* Serial number byte of profile hw_id (255 if free or out of range). */
ZV_U8 ZVI_HwSaProfilesMapEntryGet(const ZVI_sa_registry *record, ZV_U32 hw_id);
struct ZVI_cfu *ZVI_SaCfuResourcesGet(const ZVI_sa_registry *record);

/* ---- program-counter profiles (zvi_hw_sa_pct.cpp) --------------------------------------- */

/* Looks ids up in every engine group: per-group entry points of id (and in
   mode 2 of id2) and masks 0xFFFF for the groups with a non-zero entry point
   of id. Entries of groups without the id keep what the caller put there.
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE (no group, or no group with the id
           or, in mode 2, with id2)
   @return ZV_ERR_DPS_IMAGES_INCOMPATIBLE_ACROSS_ZELHIVES (two groups differ) */
ZV_status ZVI_SaPctFind(ZV_U32 chip, ZV_U32 id, ZV_U32 id2, ZV_U32 mode, ZV_U16 e[4], ZV_U16 e2[4], ZV_U16 m[4]);

/* Finds or takes the profile of serial (mode 1), or profiles p and p + 1 of
   serial and serial + 1 (mode 2), and hands the entry points to the agent
   arbiter. profile2 and mask_out (four group masks) may be NULL.
   @return ZV_ERR_SA_PCT_FULL when no profile is free or matching, when a pair
           has no free second profile below 95, or on an AA conflict
   @return ZV_ERR_INVALID_SERIAL_INDEX for a serial (or serial + 1) above 136
   @return ZV_ERR_ZDRV without SA record, and the errors of ZVI_SaPctFind */
ZV_status ZVI_SaPctInstall(ZV_U32 chip, ZV_U32 id, ZV_U32 id2, ZV_U32 mode, ZV_U8 serial, ZV_U32 *profile,
                           ZV_U32 *profile2, ZV_U16 mask_out[4]);

/* The profiles already installed for the ids (transmit-side profile first);
   outputs that nothing matched are left alone.
   @return ZV_ERR_SA_PCT_FULL when all 96 profiles are in use */
ZV_status ZVI_SaProfileIdGet(ZV_U32 chip, ZV_U32 id, ZV_U32 id2, ZV_U32 mode, ZV_U32 *profile2, ZV_U32 *profile);

/* Frees the host records made at serial allocation (ZVI_sa_device records,
   UPI port devices, internal-switch records; zvi_hw_sa_device.cpp). */
void ZVI_SaOwnedRelease(ZVI_sa_registry *record);

#ifdef __cplusplus
}

namespace zvi {
struct Site;
/* The chip's SA record; ZV_ERR_ZDRV raised at site when there is none. */
ZV_status sa_record(const Site &site, ZV_U32 chip, ZVI_sa_registry **out);
} // namespace zvi
#endif

#endif
