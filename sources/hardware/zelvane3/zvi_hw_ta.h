/*
 * The thread arbiter (TA): the block that hands work to the packet engines'
 * threads, and through whose 512 base registers the firmware finds every
 * table that the driver lays out in chip memory.
 *
 * Register block at window + 0x1000 (ZVI_TaRegBaseGet); byte offsets below
 * are from there; 32-bit registers.
 *
 * Life cycle of the host record (one per chip, resource entry 57):
 *
 *   (none) --ZVI_TaInitialize (system init)--> shadows unset, master mode 1
 *          --ZVI_TaResBSet (modules, before commit)--> shadows filled
 *          --ZVI_TaCommit (system commit)--> all 512 registers written,
 *            device map, TRS status, CRC units, master mode, timer started
 *          --ZVI_TaTrsCommit (after the firmware load)--> 64 TRS images
 *   driver release: ZVI_TaDecommit clears the order entries; the record is
 *   freed with the registry's records.
 *
 * Invariants:
 *  1. Base shadow k starts as its unset marker (k << 16) | 0xF0000005; the
 *     commit writes an unset, zero or (master mode off) any shadow unchanged.
 *  2. In master mode every other shadow must lie in a memory bank of the chip;
 *     it is written with the bank's physical bus code in its low three bits.
 *     A value that no bank holds stops the process: programming the firmware
 *     with a wrong bus is worse than not running.
 *  3. Register 253 of chip 0 belongs to the operating system's side in SED
 *     mode and is then never written; register 319 always holds the register
 *     window's physical address.
 *  4. No accessor reaches outside the register (or shadow) its index names:
 *     an index beyond its table is refused or ignored as each function says.
 *  5. Every TRS starts as 1,024 zero bytes with word 6 holding its own number;
 *     the scratch image (the first 1,024 bytes of the debug area) is left
 *     clear.
 *  6. Nothing here takes a lock: callers hold the registry lock.
 */
#ifndef ZVI_HW_TA_H
#define ZVI_HW_TA_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- sizes ------------------------------------------------------------------ */

#define ZVI_TA_TRS_COUNT 64u
#define ZVI_TA_TRS_BYTES 1024u
#define ZVI_TA_BASE_REGS 512u
#define ZVI_TA_ORDER_ENTRIES 384u
#define ZVI_TA_ORDER_WORDS 96u         /* four entries a word */
#define ZVI_TA_DEV_MAP_ENTRIES 64u
#define ZVI_TA_DEV_MAP_WORDS 16u       /* four entries a word */
#define ZVI_TA_CRC_UNITS 3u
#define ZVI_TA_SERIAL_IDS 128u         /* order entries 256-383 */

/* ---- register map ----------------------------------------------------------- */

#define ZVI_TA_REG_BASE 0x000u         /* [512] base registers B[k] */
#define ZVI_TA_REG_ORDER 0x800u        /* [96] order entries, four 6-bit entries a word, entry 0 on top */
#define ZVI_TA_REG_DEV_MAP 0xA00u      /* [16] device map, four 4-bit entries a word, entry 0 at the bottom */
#define ZVI_TA_REG_QUEUE_STAT 0xA80u   /* + 4i, queue status i (read) */
#define ZVI_TA_REG_MASTER_MODE 0xA9Cu  /* master mode word (written at commit) */
#define ZVI_TA_REG_TRS_STAT 0xB00u     /* [64] TRS status; low nibble 0xA or 0xF while idle */
#define ZVI_TA_REG_CAM 0xC00u          /* + 4i, TA CAM word i (read) */
#define ZVI_TA_REG_PC 0xD00u           /* + 4i, TA program counter i (read) */
#define ZVI_TA_REG_ORDER_MONITOR 0xF24u /* write a TRS number, read its monitor bits 11-8 */
#define ZVI_TA_REG_TS_PRESCALER 0xF80u /* bits 14-0 prescaler - 1, bit 15 stops the timer */
#define ZVI_TA_REG_TS_HIGH 0xF84u      /* time-stamp timer, high word */
#define ZVI_TA_REG_TS_LOW 0xF88u       /* time-stamp timer, low word */
#define ZVI_TA_REG_CRC_VALUE 0xFA0u    /* + 8u, CRC unit u's value word */
#define ZVI_TA_REG_CRC_SETTING 0xFA4u  /* + 8u, CRC unit u's setting word */

#define ZVI_TA_TS_STOP 0x8000u
#define ZVI_TA_TS_PRESCALER_MASK 0x7FFFu
#define ZVI_TA_TRS_IDLE_A 0xAu
#define ZVI_TA_TRS_IDLE_F 0xFu

/* ---- base registers with a fixed role ----------------------------------------- */

#define ZVI_TA_BASE_SED 253u           /* chip 0: the operating system's side in SED mode */
#define ZVI_TA_BASE_DEBUG_AREA 254u    /* the firmware debug area (virtual bus 4) */
#define ZVI_TA_BASE_REGISTER_WINDOW 319u /* the register window's physical address */
#define ZVI_TA_BASE_UNSET_MARK 0xF0000005u
#define ZVI_TA_BASE_UNSET(k) (((ZV_U32)(k) << 16) | ZVI_TA_BASE_UNSET_MARK)
#define ZVI_TA_BUS_CODE_MASK 7u        /* low bits that carry the bus code in master mode */

/* Device-map entries: 0-31 follow virtual buses 0-31, 32-54 are taken at run
   time for virtual buses 32-54, 55-63 hold fixed codes. */
#define ZVI_TA_DEV_MAP_VIRTUAL_FIRST 32u
#define ZVI_TA_DEV_MAP_VIRTUAL_LAST 54u
#define ZVI_TA_DEV_MAP_FIXED_FIRST 55u

/* The TA's host record (ZVI_dirty_malloc, cleared; resource entry 57). */
typedef struct ZVI_ta_record {
    ZV_U32 base_shadow[ZVI_TA_BASE_REGS]; /* value of base register k; starts unset */
    ZV_U32 master_mode;                   /* 1: base values carry a bus code in bits 2-0 */
    ZV_U32 reserved[32];                  /* device-map entries 32-63: 1 while taken */
} ZVI_ta_record;

/* Physical bus codes of buses 0-4, and the fixed codes of device-map entries 55-63. */
extern const ZV_U8 zvi_physical_bus_code[5];
extern const ZV_U8 zvi_fixed_master_code[9];

/* ---- sizes as functions -------------------------------------------------------- */

ZV_U32 ZVI_TrsNumGet(void);          /* 64 */
ZV_U32 ZVI_TrsByteSizeGet(void);     /* 1024 */
ZV_U32 ZVI_TaNumBaseRegsGet(void);   /* 512 */
ZV_U32 ZVI_TaNumOrderRegsGet(void);  /* 384 */
ZV_U32 ZVI_TaNumDevMapRegsGet(void); /* 64 */

/* ---- the record and its life cycle --------------------------------------------- */

/* Creates the chip's TA record and installs it (system init); a record of an
   earlier system init of the chip is replaced.
   @return ZV_ERR_ZDRV before driver init
   @return ZV_ERR_RESOURCE_ALLOCATION when no host memory
   @return the install's failure (a chip beyond the count), nothing kept */
ZV_status ZVI_TaInitialize(ZV_U32 chip);

/* A new record with every shadow unset, master mode 1, nothing reserved; NULL
   when no host memory. */
ZVI_ta_record *ZVI_TaResAlloc(void);

/* Stores / reads base shadow k (written to the chip by ZVI_TaCommit).
   Set: ZV_ERR_ZDRV for a NULL record or k of 512 or more (nothing stored).
   Get: 0 for a NULL record or k of 512 or more. */
ZV_status ZVI_TaResBSet(ZVI_ta_record *record, ZV_U32 k, ZV_U32 address);
ZV_U32 ZVI_TaResBGet(const ZVI_ta_record *record, ZV_U32 k);

/* Programs the TA at system commit: the 512 base registers, the device map,
   TRS status 0-63 = 0, the CRC units, the master mode word, and the
   time-stamp prescaler from the chip's timing record (which starts the timer).
   @return ZV_ERR_ZDRV before driver init, or without a TA record or memory map
   @return the register window's failure
   @return ZV_ERR_TS_UNINITIALIZED without a timing record (everything before
           the prescaler is written) */
ZV_status ZVI_TaCommit(ZV_U32 chip);

/* Loads the 64 TRSs at system commit through the scratch image at base shadow
   254 (virtual bus 4): each TRS gets 1,024 zero bytes but word 6 = its number.
   In SED mode nothing is touched.
   @return ZV_ERR_ZDRV before driver init, without a TA record or memory map,
           or while shadow 254 is 0 or unset
   @return a TRS write's failure, at once (earlier TRSs keep their image) */
ZV_status ZVI_TaTrsCommit(ZV_U32 chip);

/* Clears all 384 order entries (driver release). The register window's
   failure is returned. */
ZV_status ZVI_TaDecommit(ZV_U32 chip);

/* Takes device-map entry 32-54 for virtual bus 32-54 and writes the bus code
   of that virtual bus's bus into it.
   @return ZV_ERR_ZDRV for an entry or virtual bus outside 32-54, before driver
           init, or without a TA record or memory map
   @return ZV_ERR_BAD_BUS_NUMBER when the virtual bus has no bus
   @return ZV_ERR_TA_MASTER_ALREADY_INITIALIZED when the entry is taken
   @return the register window's failure */
ZV_status ZVI_TaVirtualDevMapSet(ZV_U32 chip, ZV_U32 entry, ZV_U32 vbus);
/* Gives entry 32-63 back (the register keeps its code).
   @return ZV_ERR_ZDRV for an entry outside 32-63 or without a TA record */
ZV_status ZVI_TaVirtualDevMapClear(ZV_U32 chip, ZV_U32 entry);

/* ---- register accessors: regs = the TA block ---------------------------------- */

/* The TA register block of a register window. */
uintptr_t ZVI_TaRegBaseGet(uintptr_t window);

/* Writes base register k directly (tables changed after commit).
   @return ZV_ERR_ZDRV for k of 512 or more (nothing written) */
ZV_status ZVI_TaRegisterBSet(uintptr_t regs, ZV_U32 k, ZV_U32 value);
/* Base register k, with bits 2-0 cleared while the chip's master mode is set;
   0 for k of 512 or more. */
ZV_U32 ZVI_TaRegisterBGet(ZV_U32 chip, uintptr_t regs, ZV_U32 k);

/* The word that holds order entry k (0-383; 0 beyond), and word 0-95 of the
   order entries (ignored beyond). */
ZV_U32 ZVI_TaRegisterOrderGet(uintptr_t regs, ZV_U32 k);
void ZVI_TaRegisterOrderSet(uintptr_t regs, ZV_U32 word, ZV_U32 value);
/* Order entry 256 + id = value (6 bits), the other three entries of its word
   unchanged; ignored for id 128 or more. */
void ZVI_TaRegisterOrderSerialIdSet(uintptr_t regs, ZV_U32 id, ZV_U32 value);
/* The word that holds device-map entry i (0-63; 0 beyond). */
ZV_U32 ZVI_TaRegisterDevMapGet(uintptr_t regs, ZV_U32 i);
/* TRS status t (0-63; 0 beyond). */
ZV_U32 ZVI_TaRegisterTrsStatGet(uintptr_t regs, ZV_U32 t);
ZV_U32 ZVI_TaRegisterTaCamGet(uintptr_t regs, ZV_U32 i);
ZV_U32 ZVI_TaRegisterQueueStatGet(uintptr_t regs, ZV_U32 i);
ZV_U32 ZVI_TaRegisterTaPcGet(uintptr_t regs, ZV_U32 i);

/* The prescaler register as it stands (bits 14-0 prescaler - 1, bit 15 stop). */
ZV_U32 ZVI_TaRegisterTsPrescalerGet(uintptr_t regs);
/* prescaler register = (prescaler - 1) in bits 14-0 | stop in bit 15. */
void ZVI_TaRegisterTsPrescalerSet(uintptr_t regs, ZV_U32 stop, ZV_U32 prescaler);
/* 1 while the time-stamp timer runs (prescaler bit 15 clear). */
ZV_boolean ZVI_TaIsTsEnable(uintptr_t regs);
/* The timer's low word. */
ZV_U32 ZVI_TaRegisterTsTimerGet(uintptr_t regs);
/* The 64-bit timer, consistent across a wrap of the low word. */
ZV_U64 ZVI_TaRegisterTs64TimerGet(uintptr_t regs);

/* TRS status 0-63 = 0. */
void ZVI_TaRegTrsStatBlockInit(uintptr_t regs);
/* CRC unit 0-2: value word, then setting word (ignored beyond unit 2). */
void ZVI_TaCrcProgram(uintptr_t regs, ZV_U32 unit, ZV_U32 setting, ZV_U32 value);

/* Master mode word = the record's master mode. */
void ZVI_TaRegBaseAsMasterCommit(ZV_U32 chip, uintptr_t regs, const ZVI_ta_record *record);
/* Writes all 512 base registers from the shadows (see the invariants).
   @return ZV_ERR_ZDRV before driver init (nothing written) */
ZV_status ZVI_TaRegBBlockSet(ZV_U32 chip, uintptr_t regs, ZVI_ta_record *record);
/* Writes base register k from its shadow, with the bus code in master mode
   (ignored for k of 512 or more). Stops the process for a value that no bank
   of the chip holds. */
void ZVI_TaRegisterBaseAsMasterSet(ZV_U32 chip, uintptr_t regs, ZV_U32 k, ZVI_ta_record *record);
/* Device-map entries 0-31 from the virtual buses' buses (entries of virtual
   buses without a bus keep their value), 55-63 the fixed codes (reserved).
   @return ZV_ERR_ZDRV without a TA record or memory map (nothing written) */
ZV_status ZVI_TaRegDevMapBlockSet(ZV_U32 chip, uintptr_t regs);

/* Prints the order-monitor bits of the 64 TRSs on standard output. */
void ZVI_TaOrderMonitorDisplay(uintptr_t regs);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::ta {

/* Order entry k (0-383): 6 bits in the word at 0x800 + (k & ~3), entry 0 in
   the top byte. */
constexpr zvl::Field order_entry(ZV_U32 k)
{
    return zvl::Field{ZVI_TA_REG_ORDER + (k & ~3u), static_cast<uint8_t>((3u - k % 4u) * 8u), 6};
}

/* Device-map entry i (0-63): 4 bits in the word at 0xA00 + (i & ~3), entry 0
   in the low byte. */
constexpr zvl::Field dev_map_entry(ZV_U32 i)
{
    return zvl::Field{ZVI_TA_REG_DEV_MAP + (i & ~3u), static_cast<uint8_t>((i % 4u) * 8u), 4};
}

/* Prescaler register. */
constexpr zvl::Field kPrescaler{ZVI_TA_REG_TS_PRESCALER, 0, 15};
constexpr zvl::Field kPrescalerStop{ZVI_TA_REG_TS_PRESCALER, 15, 1};
/* Order-monitor bits 11-8 of the TRS written. */
constexpr zvl::Field kOrderMonitor{ZVI_TA_REG_ORDER_MONITOR, 8, 4};
/* TRS status: the activity nibble. */
constexpr zvl::Field kTrsActivity{0, 0, 4};

static_assert(order_entry(261).offset == 0x904 && order_entry(261).shift == 16);
static_assert(order_entry(0).shift == 24 && order_entry(3).shift == 0);
static_assert(dev_map_entry(0).shift == 0 && dev_map_entry(7).offset == 0xA04 && dev_map_entry(7).shift == 24);

constexpr uintptr_t base_reg(ZV_U32 k) { return ZVI_TA_REG_BASE + 4u * k; }
constexpr uintptr_t trs_stat(ZV_U32 t) { return ZVI_TA_REG_TRS_STAT + 4u * t; }
constexpr uintptr_t crc_value(ZV_U32 u) { return ZVI_TA_REG_CRC_VALUE + 8u * u; }
constexpr uintptr_t crc_setting(ZV_U32 u) { return ZVI_TA_REG_CRC_SETTING + 8u * u; }

} // namespace zvi::ta
#endif

#endif
