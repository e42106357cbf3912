/*
 * Chip memory by virtual bus.
 *
 * Driver modules never pick a bus and bank: they allocate by virtual bus, one
 * of 55 numbered purposes. Per chip, a memory map keeps what the system
 * context assigned: virtual bus -> bus, virtual bank and host offset. Chip
 * memory is handed out per virtual bank, in bus addresses (u32, 0 = none);
 * the host reaches a bus address at bus address + the host offset of its
 * virtual bus.
 *
 * Bank slots: a (bus, bank) pair has the slot zvi_bank_index[bus] + bank:
 * slots 0-3 are banks 0-3 of bus 0, 4-7 banks 0-3 of bus 1, 8 the bank of
 * bus 2, 9-16 banks 0-7 of bus 3; bus 4 shares bus 0's slots. Bank numbers
 * are taken unchanged, so bus 2 bank 1 is bus 3 bank 0.
 *
 * Allocators (one ZVI_vbank_memory per bank memory, shared by the virtual
 * banks that map the same memory; addresses inside it are the owner's):
 *   bump (kind 2): current only grows; nothing is ever given back;
 *   heap (kind 1): the veneer heap (host addresses) for the host bank, a
 *                  private heap (bus addresses) for any other.
 *
 * Invariants:
 *  1. One map per chip, allocated and cleared at driver init and installed as
 *     resource entry 52 of its chip; freed at driver release.
 *  2. No slot outside the 17 and no virtual bus at or above 55 is ever read or
 *     written: setters ignore (or refuse) them, getters answer 0.
 *  3. A failed bump allocation leaves current where it was; a failed
 *     allocation of any kind answers 0 and changes nothing.
 *  4. Nothing here takes a lock: callers hold the registry lock
 *     (ZV_MemoryAvailable takes it itself).
 *
 * Host addresses are uintptr_t: the host offsets of the virtual buses, u32
 * words on a 32-bit host, are uintptr_t, and so are the host addresses that
 * the conversion, clearing and copy helpers take and give.
 */
#ifndef ZVI_MEMORY_H
#define ZVI_MEMORY_H

#include <stdint.h>

#include "zdrv_memory.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_VIRTUAL_BUSES ZV_VIRTUAL_BUSES
#define ZVI_BANK_SLOTS 17u
#define ZVI_MEMORY_BUSES 5u   /* buses 0-4 have bank slots */
#define ZVI_BUS_LAST 5u       /* buses below it are valid; 5 in the context: not assigned */
#define ZVI_BUS_UNASSIGNED 5u
#define ZVI_BUS_BSP_HEAP 6u   /* ZV_MemoryAvailable only: the board-support heap */
#define ZVI_VBUS_FOLLOWS_BUS2 28u /* unassigned, it takes virtual bus 2's bus and bank */
#define ZVI_VBUS_PINNED 4u    /* virtual buses 0-3 must sit on buses 0-3 */
#define ZVI_VBUS_FBP 15u      /* the free-buffer-pool bus */
#define ZVI_MEMCLR_PAUSE_WORDS 1000u /* memclr pauses after every 1,000th word */
#define ZVI_MEMCLR_PAUSE_US 10u

extern const ZV_U8 zvi_bank_index[ZVI_MEMORY_BUSES];

typedef struct ZVI_memory_map {
    ZV_U8 slot_vbank[ZVI_BANK_SLOTS];       /* virtual bank of each bank slot, 0 = none */
    ZV_U8 vbank_of_vbus[ZVI_VIRTUAL_BUSES]; /* by virtual bus */
    ZV_U8 bus_of_vbus[ZVI_VIRTUAL_BUSES];   /* 5 = not assigned */
    uintptr_t offset_of_vbus[ZVI_VIRTUAL_BUSES]; /* host offset, 0 when not assigned */
} ZVI_memory_map;

/* ---- the per-chip map ---------------------------------------------------- */

/* The chip's map (resource entry 52), or NULL for a chip without one. */
ZVI_memory_map *ZVI_MemoryMapGet(ZV_U32 chip);

/* The virtual bank that holds (bus, bank); 0 for none or a pair outside the slots. */
ZV_U8 ZVI_MemoryVbankOfBusBank(const ZVI_memory_map *map, ZV_U32 bus, ZV_U32 bank);
/* ZV_ERR_BAD_BUS_NUMBER for a pair outside the slots (nothing written). */
ZV_status ZVI_MemorySetVbankofBusBank(ZVI_memory_map *map, ZV_U32 bus, ZV_U32 bank, ZV_U32 vbank);

/* Per virtual bus. Getters answer 0 for a NULL map or a virtual bus at or
   above 55; setters then write nothing. */
ZV_U8 ZVI_MemoryVbankOfVirtualBus(const ZVI_memory_map *map, ZV_U32 vbus);
ZV_U8 ZVI_MemoryBusOfVirtualBus(const ZVI_memory_map *map, ZV_U32 vbus);
uintptr_t ZVI_MemoryOffsetOfVirtualBus(const ZVI_memory_map *map, ZV_U32 vbus);
void ZVI_MemorySetVbankOfVirtualBus(ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 vbank);
void ZVI_MemorySetBusOfVirtualBus(ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 bus);
void ZVI_MemorySetOffsetOfVirtualBus(ZVI_memory_map *map, ZV_U32 vbus, uintptr_t offset);

/* The registry's host offset of a virtual bank. */
uintptr_t ZVI_MemoryOffsetOfVbank(ZV_U32 vbank);

/* Fills the map's virtual buses from the system context's 55 entries (system
   init of the chip), v = 0 to 54: virtual bus 28 on bus 5 takes entry 2's bus
   and bank; bus 5 leaves the virtual bus unassigned (virtual bank 0, offset
   0); any other bus gets the virtual bank of its (bus, bank) slot and that
   bank's host offset. Every entry is checked before the map is touched, so a
   refused table leaves the map as it was.
   @return ZV_ERR_BAD_BUS_NUMBER when virtual bus 0-3 is not on the bus of its
           own number, a bus is above 5, or a (bus, bank) holds no virtual
           bank of the board
   @return ZV_ERR_NULL_PTR for a NULL map or table */
ZV_status ZVI_MemoryVirtualBusesSet(ZVI_memory_map *map, const ZV_bus_bank table[ZVI_VIRTUAL_BUSES]);

/* ---- allocation (under the registry lock) ------------------------------------ */

/* A block of size bytes on a virtual bank, aligned to align bytes (0 and 1:
   none); its bus address, or 0 when none is given (size 0, unknown bank, no
   room). Reports nothing: callers turn 0 into their own error. */
ZV_U32 ZVI_memalloc(ZV_U32 vbank, ZV_U32 size, ZV_U32 align);
/* The bytes a virtual bank has left (0 for a bank not registered): what a
   count from the caller is held against before anything is taken for it. */
ZV_U32 ZVI_MemoryVbankLeft(ZV_U32 vbank);
/* Gives a block back to a heap bank (a heap ignores addresses it does not own).
   @return ZV_ERR_INVALID_VBANK for vbank 0 or beyond the registered banks
   @return ZV_ERR_NO_FREE_METHOD for a bump bank: its memory is never given back */
ZV_status ZVI_free(ZV_U32 vbank, ZV_U32 address);
/* The chip memory of one call that gives it all back when it is refused
   (ZV_SysInit): from the opening, every block handed out on a heap bank (the
   host bank's too) is noted and a block given back is struck off; closing
   with give_back gives every noted block back and returns each bump bank's
   current to where it stood at the opening, so the banks stand as before the
   call. Closing without give_back keeps everything. One journal at a time,
   under the registry lock. While it is open, a block whose note cannot be
   kept (no host memory) is not handed out (ZVI_memalloc answers 0). */
void ZVI_MemoryJournalOpen(void);
void ZVI_MemoryJournalClose(ZV_boolean give_back);
/* Clears length bytes of chip memory at a host address (0: nothing), a word
   at a time, pausing 10 us (ZVL_Delay) after every 1,000th word.
   @return ZV_ERR_TS_TIMER_DISABLED when the chip's time-stamp counter stops
           during a pause (the clear ends there, unfinished) */
ZV_status ZVI_memclr(uintptr_t host, ZV_U32 length);
/* Walks a heap bank's heap; prints nothing. */
void ZVI_dump(ZV_U32 vbank);
/* 1 when the host address lies in the host or uncached window of a virtual bank. */
ZV_boolean ZVI_IsMemoryAddressValid(uintptr_t host);
/* The hardware's verdict on the chip's free-buffer-pool bus (virtual bus 15). */
ZV_status ZVI_FbpBusCheck(ZV_U32 chip);

/* ---- by virtual bus -------------------------------------------------------- */

/* Two kinds of bus address reach the host. One the driver computed itself
   (from a block it allocated, a base plus an index it bounded) is turned
   into a host address by ZVI_HostOfDriverAddress, with no check. One read
   back from chip memory (a link, an offset or an address that the chip or
   the firmware wrote, or that the driver wrote where the firmware writes
   too) is input: it goes through ZVI_HostOfChipWord, which bounds it
   against the memory it must lie in, before the host follows it. A walk of
   such links also stops on a repeat (a self-link, a cycle). */

/* bus address + the virtual bus's host offset, with no check: only for an
   address the driver computed itself. */
uintptr_t ZVI_HostOfDriverAddress(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bus_address);
/* bus address + the virtual bus's host offset when the address lies inside
   the virtual bus's bank (base <= address < end); 0 otherwise, reported
   nowhere: a caller holding a word read from chip memory uses
   ZVI_HostOfChipWord. */
uintptr_t ZVI_get_host_from_zelbus(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bus_address);
/* host - the virtual bus's host offset. */
ZV_U32 ZVI_get_zelbus_from_host(ZV_U32 chip, ZV_U32 vbus, uintptr_t host);
/* Whether bytes bytes from bus_address (bytes of 0 counts as 1) lie inside
   the bank of virtual bus vbus: the address non-zero and a multiple of 4,
   base <= address and address + bytes <= end. False for a chip, or a
   virtual bus, without a bank. Reports nothing. */
bool ZVI_VbusHolds(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bus_address, ZV_U32 bytes);
/* A bus address read back from chip memory, as the host address of the
   bytes bytes it names on virtual bus vbus (ZVI_VbusHolds).
   @return ZV_ERR_ZDRV, raised here, with *host 0, when the address names no
           such memory (nothing is read or written) */
ZV_status ZVI_HostOfChipWord(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bus_address, ZV_U32 bytes, uintptr_t *host);
/* ZVI_memalloc on the virtual bus's bank: the block's host address, or 0. */
uintptr_t ZVI_host_malloc(ZV_U32 chip, ZV_U32 vbus, ZV_U32 size, ZV_U32 align);
/* ZVI_free of the block at a host address on the virtual bus's bank. */
ZV_status ZVI_host_free(ZV_U32 chip, ZV_U32 vbus, uintptr_t host);
/* Writes base register byte_offset / 4 of the thread arbiter directly.
   @return ZV_ERR_ZDRV for a register beyond the 512 (nothing written)
   @return the register window's failure, else ZV_OK */
ZV_status ZVI_reg_set_adaptor(ZV_U32 chip, ZV_U32 byte_offset, ZV_U32 value);

/* ---- copies between host words and chip memory -------------------------------
   Host-side buffers hold words in the host's order; chip memory is big-endian.
   No checks beyond those named. */

/* ceil(length / 4) words: host words to chip memory. */
void ZVI_memcpy_pc_to_win(uintptr_t dst, const ZV_U32 *src, ZV_U32 length);
/* ceil(length / 4) words from chip memory to chip memory. */
void ZVI_mem_copy(uintptr_t dst, uintptr_t src, ZV_U32 length);
/* ceil(length / 4) words: chip memory to host words (source first). */
void ZVI_memcpy_win_to_pc(uintptr_t src, ZV_U32 *dst, ZV_U32 length);
/* ceil(length / 2) half-words: host half-words to chip memory. */
void ZVI_memcpy_pc_to_win16(uintptr_t dst, const ZV_U16 *src, ZV_U32 length);
/* ceil(length / 2) half-words: chip memory to host half-words; their number. */
ZV_U32 ZVI_win16_to_pc(uintptr_t src, ZV_U16 *dst, ZV_U32 length);
/* count words of chip memory (MEM) or registers (REG) into host words;
   nothing at all when either address is not a multiple of 4. */
void ZVI_MEM_ARRAY_GET(ZV_U32 *dst, uintptr_t src, ZV_U32 count);
void ZVI_REG_ARRAY_GET(ZV_U32 *dst, uintptr_t src, ZV_U32 count);
/* count 16-bit registers into host half-words; nothing when either address is odd. */
void ZVI_REG_SHORT_ARRAY_GET(ZV_U16 *dst, uintptr_t src, ZV_U32 count);
/* A 32-bit value in two consecutive big-endian half-words of chip memory
   (upper 16 bits first), for fields that are only 2-byte aligned. */
void ZVI_SplitWordWrite(uintptr_t halves, ZV_U32 value);
void ZVI_SplitWordRead(ZV_U32 *value, uintptr_t halves);

/* ---- tests only (defined in test builds, ZDRV_TEST_HOOKS) ----------------------- */

/* Makes ZVI_memalloc on a virtual bank fail: the next `successes` allocations
   on it are served, every later one answers 0 (the allocator untouched) until
   ZVI_MemoryTestFailReset. Lets a test reach every allocation failure. */
void ZVI_MemoryTestFailAfter(ZV_U32 vbank, ZV_U32 successes);
void ZVI_MemoryTestFailReset(void);
/* Logs every block ZVI_memalloc hands out from now on (the log emptied) while
   on; off stops and empties it. */
void ZVI_MemoryTestAllocLog(ZV_boolean on);
/* The logged block holding a host address of chip memory: its host start and
   size (the latest when blocks overlap); 0 when no logged block holds it. */
ZV_boolean ZVI_MemoryTestBlockOf(uintptr_t host, uintptr_t *start, ZV_U32 *size);

#ifdef __cplusplus
}
#endif

#endif
