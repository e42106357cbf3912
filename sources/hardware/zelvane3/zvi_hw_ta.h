/*
 * The thread arbiter (TA): the block that hands work to the packet engines'
 * threads, and through whose 512 base registers the firmware finds every
 * table that the driver lays out in chip memory.
 *
 * Register block at window + 0x1000 (ZVI_TaRegBaseGet); its registers and
 * their fields are declared in zvi::ta below.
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

/* ---- register map (byte offsets; the registers are zvi::ta below) ------------ */

#define ZVI_TA_REG_BASE 0x000u
#define ZVI_TA_REG_ORDER 0x800u
#define ZVI_TA_REG_DEV_MAP 0xA00u
#define ZVI_TA_REG_QUEUE_STAT 0xA80u
#define ZVI_TA_REG_MASTER_MODE 0xA9Cu
#define ZVI_TA_REG_TRS_STAT 0xB00u
#define ZVI_TA_REG_CAM 0xC00u
#define ZVI_TA_REG_PC 0xD00u
#define ZVI_TA_REG_ORDER_MONITOR 0xF24u
#define ZVI_TA_REG_TS_PRESCALER 0xF80u
#define ZVI_TA_REG_TS_HIGH 0xF84u
#define ZVI_TA_REG_TS_LOW 0xF88u
#define ZVI_TA_REG_CRC_VALUE 0xFA0u
#define ZVI_TA_REG_CRC_SETTING 0xFA4u

#define ZVI_TA_QUEUE_STATS 7u
#define ZVI_TA_CAM_WORDS 64u
#define ZVI_TA_PCS 64u

/* TRS status activity of an idle TRS. */
#define ZVI_TA_TRS_IDLE_A 0xAu
#define ZVI_TA_TRS_IDLE_F 0xFu

/* ---- base registers with a fixed role ----------------------------------------- */

#define ZVI_TA_BASE_SED 253u           /* chip 0: the operating system's side in SED mode */
#define ZVI_TA_BASE_DEBUG_AREA 254u    /* the firmware debug area (virtual bus 4) */
#define ZVI_TA_BASE_REGISTER_WINDOW 319u /* the register window's physical address */
#define ZVI_TA_BASE_UNSET_MARK 0xF0000005u
#define ZVI_TA_BASE_UNSET(k) (((ZV_U32)(k) << 16) | ZVI_TA_BASE_UNSET_MARK)
#define ZVI_TA_BUS_CODE_MASK 7u        /* zvi::ta::Base::bus_code */

/* Device-map entries: 0-31 follow virtual buses 0-31, 32-54 are taken at run
   time for virtual buses 32-54, 55-63 hold fixed codes. */
#define ZVI_TA_DEV_MAP_VIRTUAL_FIRST 32u
#define ZVI_TA_DEV_MAP_VIRTUAL_LAST 54u
#define ZVI_TA_DEV_MAP_FIXED_FIRST 55u

/* The TA's host record (ZVI_dirty_malloc, cleared; resource entry 57). */
typedef struct ZVI_ta_record {
    ZV_U32 base_shadow[ZVI_TA_BASE_REGS]; /* value of base register k; starts unset */
    ZV_U32 master_mode;                   /* 1: base values carry a bus code (Base::bus_code) */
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
/* Base register k, with its bus code cleared while the chip's master mode is
   set; 0 for k of 512 or more. */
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

/* The prescaler register as it stands. */
ZV_U32 ZVI_TaRegisterTsPrescalerGet(uintptr_t regs);
/* The prescaler register from prescaler - 1 and the stop bit. */
void ZVI_TaRegisterTsPrescalerSet(uintptr_t regs, ZV_U32 stop, ZV_U32 prescaler);
/* 1 while the time-stamp timer runs (the prescaler's stop bit clear). */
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

/* ---- the TA registers, from its block (ZVI_TaRegBaseGet) ------------------------ */

struct Base : zvl::Reg<Base, ZVI_TA_REG_BASE, zvl::RW, ZVI_TA_BASE_REGS> { /* [k] base register B[k] (RW) */
    static constexpr Field bus_code{0, 3};                                   /* master mode: the bank's bus code */
};
static_assert(Base::at(ZVI_TA_BASE_REGISTER_WINDOW) == 0x4FCu && Base::bus_code.put(0x1D100000u, 6) == 0x1D100006u);
static_assert(Base::bus_code.mask() == ZVI_TA_BUS_CODE_MASK);

/* Order entry k is entry[k % 4] of word k / 4; entries 256-383 belong to the
   hardware serial ids 0-127. */
struct Order : zvl::Reg<Order, ZVI_TA_REG_ORDER, zvl::RW, ZVI_TA_ORDER_WORDS> { /* [w] order entries 4w-4w+3 (RW) */
    static constexpr Fields entry{24, 6, 4, -8};                                  /* 6 bits each, 4w on top */
};
static_assert(Order::at(261 / 4) == 0x904u && Order::entry[261 % 4].shift == 16 && Order::entry.well_formed());

/* Device-map entry i is entry[i % 4] of word i / 4. */
struct DevMap : zvl::Reg<DevMap, ZVI_TA_REG_DEV_MAP, zvl::RW, ZVI_TA_DEV_MAP_WORDS> { /* [w] entries 4w-4w+3 (RW) */
    static constexpr Fields entry{0, 4, 4, 8};                                         /* bus code, 4w at the bottom */
};
static_assert(DevMap::at(7 / 4) == 0xA04u && DevMap::pack(DevMap::entry[7 % 4](6)) == 0x06000000u);

struct QueueStat : zvl::Reg<QueueStat, ZVI_TA_REG_QUEUE_STAT, zvl::RO, ZVI_TA_QUEUE_STATS> {}; /* [i] queue status */
struct MasterMode : zvl::Reg<MasterMode, ZVI_TA_REG_MASTER_MODE, zvl::WO> {}; /* the record's master mode (WO) */

struct TrsStat : zvl::Reg<TrsStat, ZVI_TA_REG_TRS_STAT, zvl::RW, ZVI_TA_TRS_COUNT> { /* [t] TRS status (RW) */
    static constexpr Field activity{0, 4};                                           /* 0xA or 0xF while idle */
};
static_assert(TrsStat::activity.get(0x1234567Au) == ZVI_TA_TRS_IDLE_A && TrsStat::at(63) == 0xBFCu);

struct Cam : zvl::Reg<Cam, ZVI_TA_REG_CAM, zvl::RO, ZVI_TA_CAM_WORDS> {}; /* [i] TA CAM word */
struct Pc : zvl::Reg<Pc, ZVI_TA_REG_PC, zvl::RO, ZVI_TA_PCS> {};          /* [i] TA program counter */

/* Written with a TRS number, reads back that TRS's monitor bits. */
struct OrderMonitor : zvl::Reg<OrderMonitor, ZVI_TA_REG_ORDER_MONITOR> { /* order monitor (RW) */
    static constexpr Field coherency_event{8, 1};   /* coherency event while the TRS is in coherency */
    static constexpr Field lock_in_coherency{9, 1}; /* order lock (or unlock to pending) in coherency */
    static constexpr Field stray_unlock{10, 1};     /* coherency unlock of a resource not locked */
    static constexpr Field order_error{11, 1};      /* order error event */
};
static_assert(OrderMonitor::pack(OrderMonitor::order_error(1), OrderMonitor::coherency_event(1)) == 0x900u);

struct TsPrescaler : zvl::Reg<TsPrescaler, ZVI_TA_REG_TS_PRESCALER> { /* time-stamp prescaler (RW) */
    static constexpr Field prescaler{0, 15};                            /* prescaler - 1 */
    static constexpr Field stop{15, 1};                                 /* stops the time-stamp timer */
};
static_assert(TsPrescaler::pack(TsPrescaler::prescaler(100 - 1), TsPrescaler::stop(1)) == 0x8063u);

struct TsHigh : zvl::Reg<TsHigh, ZVI_TA_REG_TS_HIGH, zvl::RO> {}; /* time-stamp timer, high word */
struct TsLow : zvl::Reg<TsLow, ZVI_TA_REG_TS_LOW, zvl::RO> {};    /* time-stamp timer, low word */

struct CrcValue : zvl::Reg<CrcValue, ZVI_TA_REG_CRC_VALUE, zvl::RW, ZVI_TA_CRC_UNITS, 8> {};       /* [u] value */
struct CrcSetting : zvl::Reg<CrcSetting, ZVI_TA_REG_CRC_SETTING, zvl::RW, ZVI_TA_CRC_UNITS, 8> {}; /* [u] setting */
static_assert(CrcSetting::at(2) == 0xFB4u);

} // namespace zvi::ta
#endif

#endif
