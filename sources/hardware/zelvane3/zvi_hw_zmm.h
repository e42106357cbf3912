/*
 * ZMM FIFOs and host commands.
 *
 * The driver and the firmware pass buffers and descriptors through the 64
 * hardware FIFOs of each ZMM (one ZMM per memory bus 0-3), and the driver
 * performs operations that must be atomic with respect to the packet engines
 * through the ZMM's host-command register set: FIFO put and get, TRS write and
 * read, and atomic bit, AND, increment, decrement and swap on chip memory.
 *
 * The FIFO manager (one per chip, resource entry 58 of the registry) records
 * which FIFO belongs to whom. An entry moves only one way:
 *
 *   free (0) --ZVI_ZmmFifoAllocate--> allocated (1)      (no release)
 *   absent (2): the FIFO number is not below the ZMM's count; it can still be
 *               allocated by number.
 *   owner 22: the board support's FIFO (SED mode, FIFOs 13 and 48 of the
 *             operating system's bus on chip 0); no driver operation uses it.
 *
 * Invariants:
 *  1. Every command goes through one routine, ZVI_ZmmHostCmdLocal (after the
 *     platform hook ZVL_ZmmHostCmd has declined it): wait for the busy bit to
 *     clear (5,000 x 1 us), write data, address, command | busy in that order,
 *     wait again (5,000 x 1 us). A time-out writes nothing further and is not
 *     retried.
 *  2. No register of a ZMM is written unless capability 8 says that the ZMM
 *     exists; a ZMM number above 3, a FIFO number above 63 and a bit number
 *     above 31 are refused before any command word is built, so no number
 *     spills into the neighbouring field of a command word and no manager
 *     entry outside the table is touched.
 *  3. A put of an element that is not a multiple of 8 issues no command.
 *  4. The functions take no lock: callers hold the registry lock (or run in
 *     the event service).
 */
#ifndef ZVI_HW_ZMM_H
#define ZVI_HW_ZMM_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ZMMS 4u
#define ZVI_ZMM_FIFO_COUNT 64u

/* Entry states. */
#define ZVI_FIFO_STATE_FREE 0u
#define ZVI_FIFO_STATE_ALLOCATED 1u
#define ZVI_FIFO_STATE_ABSENT 2u

/* Owner codes named by this module. */
#define ZVI_FIFO_OWNER_UPI_TQ 1u
#define ZVI_FIFO_OWNER_BSP 22u  /* the board support's FIFO */

/* FIFOs that the operating system's side keeps in SED mode. */
#define ZVI_FIFO_SED_A 13u
#define ZVI_FIFO_SED_B 48u

/* Polls of the busy bit before and after a command, 1 us apart. */
#define ZVI_ZMM_BUSY_POLLS 5000u

/* One FIFO of one ZMM. The parameter holds a host address for some owners
   (their object record), so it is as wide as one. */
typedef struct ZVI_fifo_entry {
    ZV_U32 state;        /* ZVI_FIFO_STATE_* */
    ZV_U32 owner;        /* code chosen by the allocating module */
    uintptr_t parameter; /* optional word of the allocating module */
} ZVI_fifo_entry;

/* The per-chip FIFO manager (host memory, resource entry 58). */
typedef struct ZVI_fifo_manager {
    ZVI_fifo_entry entries[ZVI_ZMMS][ZVI_ZMM_FIFO_COUNT]; /* by ZMM, then FIFO */
    ZV_U8 count[ZVI_ZMMS]; /* FIFOs of each ZMM (capability 29) */
    ZV_U16 total;          /* sum of the four counts */
} ZVI_fifo_manager;

/* Flag shadows, by ZMM x 2 + (f >> 5): used instead of reading FER and FFR
   when capability 3 is set. FER starts all ones, FFR all zeros. */
extern ZV_U32 zvi_fer_shadow[ZVI_ZMMS * 2];
extern ZV_U32 zvi_ffr_shadow[ZVI_ZMMS * 2];

/* ---- the host command ------------------------------------------------------ */

/* Executes one host command. On success command holds the final command
   register (result in bits 1-0), data the data register, address the
   address register.
   @return ZV_OK
   @return the register window's failure (ZV_ERR_RIF_BUS_UNINITIALIZED ...)
   @return ZV_ERR_BAD_BUS_NUMBER for a ZMM above 3
   @return ZV_ERR_ZDRV when capability 8 says the ZMM does not exist
           (a capability failure is returned as it is)
   @return ZV_ERR_PREVIOUS_ZMM_HOST_CMD_FAILED when the busy bit stays set
           before the command (nothing written)
   @return ZV_ERR_ZMM_HOST_CMD_FAILED when it stays set after it */
ZV_status ZVI_ZmmHostCmdLocal(ZV_U32 chip, ZV_U8 zmm, ZV_U32 *command, ZV_U32 *data, ZV_U32 *address);

/* ---- FIFOs -------------------------------------------------------------------- */

/* Claims FIFO f of the ZMM and programs start, end, counter (= count) and max,
   then its flags: FER bit cleared when count is not 0, FFR bit set when
   count equals max.
   @return ZV_OK
   @return ZV_ERR_BAD_BUS_NUMBER / ZV_ERR_OUT_OF_RANGE for a ZMM above 3 / a FIFO above 63
   @return ZV_ERR_ZDRV without a FIFO manager, or when the ZMM does not exist
           (nothing written)
   @return ZV_ERR_RESOURCE_CONFLICT when the FIFO is already allocated
           (its registers untouched) */
ZV_status ZVI_ZmmFifoAllocate(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 start, ZV_U32 end, ZV_U32 count, ZV_U32 max,
                              ZV_U32 owner, uintptr_t parameter);

/* Puts one element (a bus address of the ZMM's bus) into an allocated FIFO.
   With clear_link 1 the element's first word (at host_address) is set to 0
   first; whenever host_address is not null that word is read back once
   before the put; a null host_address clears and reads nothing.
   @return ZV_OK
   @return ZV_ERR_ZMM_FIFO_PUT for a FIFO never allocated, or a full FIFO
   @return ZV_ERR_ZMM_FIFO_IN_USE_BY_BSP for a board-support FIFO
   @return ZV_ERR_ZDRV for an element that is not a multiple of 8 (no command)
   @return the command's failure */
ZV_status ZVI_ZmmFifoPut(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 element, uintptr_t host_address, ZV_U32 clear_link);

/* The checks ZVI_ZmmFifoPut makes before its command, alone: the FIFO in
   range and allocated, not the board support's, the element a multiple of 8.
   A walk that gives several elements back asks this for each of them before
   the first put, so a FIFO number read from chip memory that no put would
   take refuses the walk with nothing given back. Issues no command.
   @return ZV_OK
   @return the status ZVI_ZmmFifoPut would answer, raised here */
ZV_status ZVI_ZmmFifoPutCheck(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 element);

/* The bare put command, without the manager checks. ZV_ERR_ZMM_FIFO_PUT when
   full; ZV_ERR_OUT_OF_RANGE for a FIFO above 63; the command's failure. */
ZV_status ZVI_ZmmFifoPutHostCmd(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 element);
ZV_status ZVI_HwZmmFifoPutHostCmd(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 element);

/* Takes one element from an allocated FIFO (element written on success only).
   @return ZV_ERR_ZMM_FIFO_UNINITIALIZED for a FIFO never allocated
   @return ZV_ERR_ZMM_FIFO_IN_USE_BY_BSP for a board-support FIFO
   @return ZV_ERR_ZMM_FIFO_GET when the FIFO is empty
   @return the command's failure */
ZV_status ZVI_ZmmFifoGet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 *element);

/* Takes one element from the group of four FIFOs that holds f (the checks are
   those of entry f); the same statuses as ZVI_ZmmFifoGet. */
ZV_status ZVI_ZmmFifoGroupGet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 *element);

/* The fill count of a FIFO: its counter register, or with capability 5 the
   count a get reports (the element taken is put back at the tail).
   @return ZV_ERR_ZMM_FIFO_PUT when the element cannot be put back */
ZV_status ZVI_ZmmFifoState(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 *count);

/* ---- TRS and atomics (addresses are bus addresses of the ZMM's bus) --------------- */

/* Copies a 1,024-byte TRS image from (write) or into (read) chip memory.
   @return ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED for an address not a multiple of 8
   @return ZV_ERR_ZMM_HOST_CMD_INVALID_TRS_NUM for t of 64 or more */
ZV_status ZVI_ZmmTrsWrite(ZV_U32 chip, ZV_U8 zmm, ZV_U32 t, ZV_U32 address);
ZV_status ZVI_ZmmTrsRead(ZV_U32 chip, ZV_U8 zmm, ZV_U32 t, ZV_U32 address);

/* Bit 0-31 of the 32-bit word at address.
   @return ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED for an address not a multiple of 4
   @return ZV_ERR_OUT_OF_RANGE for a bit above 31 */
ZV_status ZVI_ZmmAtomicBitSet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 bit, ZV_U32 address);
ZV_status ZVI_ZmmAtomicBitClear(ZV_U32 chip, ZV_U8 zmm, ZV_U32 bit, ZV_U32 address);

/* The word at address AND mask; mask receives the data register result.
   ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED for an address not a multiple of 4. */
ZV_status ZVI_ZmmAtomicAndWithMask(ZV_U32 chip, ZV_U8 zmm, ZV_U32 *mask, ZV_U32 address);

/* size 1: the 16-bit counter, else the 32-bit one; result (may be null)
   receives the data register result. No alignment check. */
ZV_status ZVI_ZmmAtomicIncrement(ZV_U32 chip, ZV_U8 zmm, ZV_U32 size, ZV_U32 address, ZV_U32 *result);
ZV_status ZVI_ZmmAtomicDecrement(ZV_U32 chip, ZV_U8 zmm, ZV_U32 size, ZV_U32 address, ZV_U32 *result);
/* n decrements, stopping at the first failure (ZV_OK for n = 0). */
ZV_status ZVI_ZmmAtomicDecrementAmount(ZV_U32 chip, ZV_U8 zmm, ZV_U32 size, ZV_U32 address, ZV_U32 n);

/* The memory-manager services by their service names: the fill state of a
   FIFO (ZVI_ZmmFifoState) and n 16-bit (size 1) or 32-bit decrements of the
   counter at `address` (ZVI_ZmmAtomicDecrementAmount). */
ZV_status ZVI_RuvFifoState(ZV_U32 chip, ZV_U32 bus, ZV_U32 fifo, ZV_U32 *state);
ZV_status ZVI_RuvAtomicDecrementAmount(ZV_U32 chip, ZV_U32 bus, ZV_U32 size, ZV_U32 address, ZV_U32 n);

/* The same services for the interworking users that name a memory unit (or
   bus) by number: a FIFO claimed and programmed (ZVI_ZmmFifoAllocate) and one
   bit of a word set or cleared atomically (ZVI_ZmmAtomicBitSet/Clear).
   @return ZV_ERR_BAD_BUS_NUMBER for a unit or bus the chip cannot have, else
           the statuses of the ZMM service */
ZV_status ZVI_RuvFifoAllocate(ZV_U32 chip, ZV_U32 unit, ZV_U32 fifo, ZV_U32 start, ZV_U32 end, ZV_U32 count,
                              ZV_U32 max, ZV_U32 owner, uintptr_t parameter);
ZV_status ZVI_RuvAtomicBitSet(ZV_U32 chip, ZV_U32 bus, ZV_U32 bit, ZV_U32 address);
ZV_status ZVI_RuvAtomicBitClear(ZV_U32 chip, ZV_U32 bus, ZV_U32 bit, ZV_U32 address);
/* The multicast buffer release's two services: the atomic add on the
   counter at `address` (size 4 the 32-bit word, 1 the 16-bit one), `old`
   receiving the counter before the add (ZVI_ZmmAtomicIncrement), and an
   element given back to a FIFO, its link word cleared first when `clear`
   is 1 (ZVI_ZmmFifoPut).
   @return ZV_ERR_BAD_BUS_NUMBER for a bus the chip cannot have, else the
           statuses of the ZMM service */
ZV_status ZVI_RuvAtomicIncrement(ZV_U32 chip, ZV_U32 bus, ZV_U32 size, ZV_U32 address, ZV_U32 *old);
ZV_status ZVI_RuvFifoPut(ZV_U32 chip, ZV_U32 bus, ZV_U32 fifo, ZV_U32 element, uintptr_t host_address, ZV_U32 clear);

/* Stores value at address; result (may be null) receives the data register result. */
ZV_status ZVI_ZmmAtomicSwap(ZV_U32 chip, ZV_U8 zmm, ZV_U32 address, ZV_U32 value, ZV_U32 *result);

/* ---- the manager ---------------------------------------------------------------- */

/* Builds and installs the chip's FIFO manager (system init).
   @return ZV_ERR_ZDRV before driver init
   @return ZV_ERR_MEMORY_ALLOCATION when no host memory
   @return a capability failure (nothing installed) */
ZV_status ZVI_FifoInitialize(ZV_U32 chip);

/* Resets the FIFO registers of every present ZMM (driver release). A chip
   that was never system-initialised (no capability record) holds nothing of
   this driver: ZV_OK without a register access. */
ZV_status ZVI_ZmmFifoInitialize(ZV_U32 chip);

/* Searches a free run of n FIFOs of the ZMM between first and last (runs of
   two or more start at multiples of 4); with prefer, FIFOs 8-14 are tried
   first. found = 1 and index = the run's first FIFO, else both 0. */
void ZVI_FifoBlockFind(ZV_U32 first, ZV_U32 last, const ZVI_fifo_manager *manager, ZV_U8 zmm, ZV_U32 *found,
                       ZV_U32 *index, ZV_U32 n, ZV_U32 prefer);

/* free[z] = free entries of ZMM z below its count. ZV_OK (ZV_ERR_ZDRV without a manager). */
ZV_status ZVI_FifoInventory(const ZVI_fifo_manager *manager, ZV_U32 free[ZVI_ZMMS]);

/* 1 when the entry is not free (a FIFO outside the table is never free). */
ZV_U32 ZVI_FifoBusy(const ZVI_fifo_manager *manager, ZV_U8 zmm, ZV_U32 f);

/* FIFOs per UPI transmit-queue set: 4. */
ZV_U32 ZVI_HwZmmFifosRequired(ZV_U32 phy);

/* Corruption protection of FIFO f: written only for the ZMM of virtual bus 15
   when that ZMM is 0 or 1 and f is 8-15. The window's failure is returned. */
ZV_status ZVI_HwZmmFifoCorruptionProtectionSet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 start, ZV_U32 end);

/* Event-queue helpers: queue q (0-3) of the ZMM; nothing is done for a null
   current, an unmapped window, a missing ZMM or q above 3. */
void ZVI_HwZmmIrqCurrentGet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 q, ZV_U32 *current);
void ZVI_HwZmmClearQueueOverrun(ZV_U32 chip, ZV_U8 zmm, ZV_U32 q);

#ifdef __cplusplus
}
#endif

#endif
