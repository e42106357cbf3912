/*
 * The platform layer: the only code that opens the chip's device nodes, maps
 * its buses, installs the interrupt signal handlers, takes the hardware
 * semaphores and reads the chip's clock. It serves chip 0 only.
 *
 * Host addresses are uintptr_t: where the board's 32-bit host kept an address
 * or an address difference in a 32-bit word (mapping offsets, the register
 * base), this layer keeps a uintptr_t, which is the same 32-bit word on the
 * target and wide enough on a 64-bit host.
 */
#ifndef ZVL_PLATFORM_H
#define ZVL_PLATFORM_H

#include <stdint.h>

#include "zv_types.h"
#include "zvl_access.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- raw platform statuses (error space 0 codes 35-50) ------------------ */
#define ZVL_ERR_UNKNOWN_SERVICE 0xFC000023u  /* unknown ZVL_OsService number */
#define ZVL_ERR_NO_BASE 0xFC000024u          /* no register base; cannot open bank 3 or map */
#define ZVL_ERR_KERNEL 0xFC000025u           /* handler install, ioctl 5 or ioctl 1 failed */
#define ZVL_ERR_NOT_STARTED 0xFC000026u      /* service 6/7 before ZVL_DriverInit */
#define ZVL_ERR_BANK_OPEN 0xFC000028u        /* bank node open or ioctl 6 failed */
#define ZVL_ERR_BAD_ARGUMENT 0xFC00002Bu     /* semaphore number above 7; a null record */
#define ZVL_ERR_MAP 0xFC00002Cu              /* fixed-address map or unmap failed */
#define ZVL_ERR_NO_ALIGNED_ADDRESS 0xFC00002Du
#define ZVL_ERR_INT_KIND 0xFC00002Eu         /* interrupt kind not served */
#define ZVL_ERR_SEM_INIT 0xFC00002Fu
#define ZVL_ERR_SEM_INCREMENT 0xFC000030u
#define ZVL_ERR_SEM_DECREMENT 0xFC000031u
#define ZVL_ERR_SEM_DESTROY 0xFC000032u
/* Not of the table above: conditions that its codes do not describe. */
#define ZVL_ERR_LOCK_TIMEOUT 0xFC00090Bu     /* ZV_ERR_LOCK: a hardware semaphore stayed held */
#define ZVL_ERR_CLOCK_STOPPED 0xFC00046Cu    /* ZV_ERR_TS_TIMER_DISABLED: the counter makes no progress */

/* ---- chip access (zvl_platform) ---------------------------------------- */

#define ZVL_BUSES 7
#define ZVL_BANK_NODES 24
#define ZVL_KERNEL_INFO_SIZE 808
#define ZVL_NO_ADDRESS ((uintptr_t)0xFFFFFFFFu) /* answer for a chip other than 0 */

/* One entry of the bus mapping table (24 bytes on the 32-bit target). */
typedef struct ZVL_bus_mapping {
    ZV_U8 chip;                /* chip index; never written, 0 */
    ZV_U8 bus;                 /* bus 0-6; 5 in the entry of a bus reported absent */
    ZV_U8 bank;                /* never written, 0 */
    ZV_U8 characteristics;     /* 0x81 for bus 3, else bus + 2 */
    ZV_U32 start;              /* physical start as reported */
    ZV_U32 size;               /* size in bytes (less 16 when start + size == 0xFFFFFFFF) */
    uintptr_t cached_offset;   /* host address of the mapping minus start */
    uintptr_t uncached_offset; /* same as cached_offset */
    ZV_U32 actual_start;       /* the reported start again */
} ZVL_bus_mapping;

typedef enum ZVL_OsServiceType {
    ZVL_OS_SERVICE_ENET_USAGE = 5, /* does the OS use the chip's Ethernet (SED)? */
    ZVL_OS_SERVICE_START = 6,
    ZVL_OS_SERVICE_STOP = 7
} ZVL_OsServiceType;

typedef ZV_U32 ZV_THREAD_ID;

ZV_status ZVL_BusesMapGet(ZVL_bus_mapping table[ZVL_BUSES]);
ZV_status ZVLI_BusesRifBaseGet(uintptr_t *base);
uintptr_t ZVL_RegBaseGet(ZV_U32 chip);
uintptr_t ZVL_RegOffsetGet(ZV_U32 chip);
uintptr_t ZVLI_PhysOffsetGet(ZV_U32 chip);
ZV_U32 ZVL_GetVbank(ZV_U8 vbank, ZVL_bus_mapping *out);
ZV_U32 ZVL_GetProcessorSpeed(void);
ZV_status ZVL_BusesMapSet(const ZVL_bus_mapping table[ZVL_BUSES]);
ZV_status ZVL_BusesVadrsSet(const uintptr_t vadrs[ZVL_BUSES]);
ZV_status ZVL_BusesNeedRemap(void);
ZV_status ZVL_BusesUnmap(void);
ZV_status ZVLI_BusesActualUnmap(void);
ZV_status ZVLI_BusesMapPrint(const ZVL_bus_mapping table[ZVL_BUSES]);

ZV_status ZVL_DriverInit(void);
void ZVL_DriverRelease(void);
/* Gives back everything the mapping took: unmaps every bus, closes all 24
   descriptors and forgets the register base, so the next mapping starts from
   the state at load. For a driver init that failed; nothing may use the
   chip's window afterwards. */
void ZVLI_BusesClose(void);

ZV_status ZVL_OsService(ZVL_OsServiceType type, ZV_U32 *result);
ZV_U32 ZVLI_IsSedUsed(void);
ZV_status ZVL_EventInit(void);
void ZVL_Abort(void);
void ZVL_ReportCatastrophicErrors(ZV_U32 bits);
ZV_U32 ZVL_GetZelvanes(void);
ZV_U32 ZVL_GetZelvanesNumber(void);
ZV_U32 ZVL_GetBspBusAssignment(ZV_U32 selector, ZV_U8 *bus, ZV_U32 spare);
void ZVL_BrgAvailability(ZV_U32 chip, ZV_U32 *brg8, ZV_U32 *brg9);
ZV_U32 ZVL_BspServiceMask(void);
ZV_U32 ZVL_BspOverrunMask(void);
void ZVL_BspMallocInit(ZV_U32 configuration, void **heap);
void ZVL_BspMallocDone(void **heap);
void ZVL_CacheFlush(void);
ZV_U32 ZVL_ThreadInit(ZV_THREAD_ID *id, void *(*entry)(void *), void *arg);
ZV_status ZVL_ThreadSelf(ZV_THREAD_ID *id);
ZV_U32 ZVL_ThreadDestroy(ZV_THREAD_ID *id);

/* Device-node paths; the defaults are the kernel driver's nodes. */
extern const char *zvl_bank_node_format; /* "/dev/zv_bank%d" */

/* ---- locks and hardware semaphores (zvl_locks) ------------------------- */

#define ZVL_HW_SEMAPHORE_BASE 0x1FE0u
#define ZVL_HW_SEMAPHORES 8

ZV_status ZVL_LockKeyInit(ZV_U32 key, ZV_U32 *word);
ZV_status ZVL_Lock(ZV_U32 key, ZV_U32 *word);
ZV_status ZVL_Unlock(ZV_U32 key, ZV_U32 *word);
ZV_status ZVL_LockDestroy(ZV_U32 key, ZV_U32 *word);
/* A shared lock reached through its semaphore register, for a caller that
   takes and gives it on every call: ZVL_LockRegister answers the register of
   the semaphore `key` names under the register window as it stands (0 for a
   private key, a semaphore that does not exist, or no window), and
   ZVL_LockAt / ZVL_UnlockAt take and give it as ZVL_Lock / ZVL_Unlock do.
   The register stays right while that window stays mapped. */
uintptr_t ZVL_LockRegister(ZV_U32 key);
/* ZVL_LockAt's wait while another holder has the semaphore (bounded). */
ZV_status ZVL_LockAtHeld(uintptr_t reg);
/* Taking and giving are one register access each, made where the caller
   stands (a read answers 0 to the reader that takes the semaphore). */
static inline ZV_status ZVL_LockAt(uintptr_t reg)
{
    if (ZVL_RegRead32(reg) != 1)
        return 0;
    return ZVL_LockAtHeld(reg);
}
static inline void ZVL_UnlockAt(uintptr_t reg) { ZVL_RegWrite32(reg, 1); }
void ZVLI_PrivateLock(ZV_U32 *word);
/* The lock kinds' single steps, which no keyed call needs: the semaphore
   spin of ZVL_Lock (number above 7: 0xFC00002B), giving a semaphore back,
   and setting a private word free. */
ZV_status ZVLI_SharedLock(ZV_U32 number);
ZV_status ZVLI_SharedLockInit(void);
ZV_status ZVLI_SharedUnlock(ZV_U32 number);
ZV_status ZVLI_SharedLockDestroy(ZV_U32 number);
ZV_status ZVLI_PrivateLockInit(ZV_U32 spare, ZV_U32 *word);
void ZVLI_PrivateUnlock(ZV_U32 *word);
void ZVLI_PrivateLockDestroy(ZV_U32 *word);

ZV_U32 zvv_test_and_set_bit(ZV_U32 bit, ZV_U32 *words);
void zvv_clear(ZV_U32 *word);
ZV_U32 zvv_swsem_acquire(ZV_U32 *word, ZV_U32 mode);
ZV_U32 zvv_swsem_release(ZV_U32 *word);

typedef ZV_S32 ZV_SEM_ID;
ZV_status ZVL_SemInit(ZV_SEM_ID *id);
ZV_status ZVL_SemIncrement(ZV_SEM_ID *id, ZV_U32 count);
ZV_status ZVL_SemDecrement(ZV_SEM_ID *id, ZV_U32 count);
ZV_status ZVL_SemDestroy(ZV_SEM_ID *id);

/* ---- interrupts on real-time signals (zvl_interrupts) ------------------- */

#define ZVL_SIGNAL_SERVICE 35
#define ZVL_SIGNAL_OVERRUN 36
#define ZVL_SIGNAL_BUS_ERROR 37
#define ZVL_SIGNAL_SGMII_AN 45

typedef enum ZVL_IntVector {
    ZVL_INT_CHIP0_OVERRUN_LINE = 0,
    ZVL_INT_CHIP0_SERVICE_LINE = 1,
    ZVL_INT_OVERRUN = 2,
    ZVL_INT_SERVICE = 3,
    ZVL_INT_RELEASE_SERVICE = 4,
    ZVL_INT_RELEASE_OVERRUN = 5,
    ZVL_INT_CHIPN_OVERRUN_LINE = 6,
    ZVL_INT_CHIPN_SERVICE_LINE = 7,
    ZVL_INT_BUS_ERROR = 8,
    ZVL_INT_SGMII_AN = 9,
    ZVL_INT_SERVICE_SIGNAL = 10
} ZVL_IntVector;

#define ZVL_INT_KINDS 11

/* A driver callback run by a signal handler: (chip, cause). */
typedef void (*ZVL_int_callback)(ZV_U32 chip, ZV_U32 cause);
typedef void (*ZVL_int_wrapper)(void);

extern ZVL_int_callback zdrv_callback_ptrs[ZVL_INT_KINDS];

ZV_status ZVLI_IntConnect(void);
void ZVL_IntConnect(ZV_U32 chip, ZVL_IntVector kind, ZVL_int_wrapper wrapper, ZVL_int_callback callback);
ZV_status ZVL_IntEnable(ZV_U32 chip, ZVL_IntVector kind);
ZV_status ZVL_IntDisable(ZV_U32 chip, ZVL_IntVector kind);

/* Interrupt controller re-arm words of the SGMII auto-negotiation signal. */
#define ZVL_INTC_MIPS0_MASK_HIGH 0xC28Cu
#define ZVL_INTC_MIPS1_MASK_HIGH 0xC2A0u
#define ZVL_SGMII_AN_REARM_BIT 0x2000u

/* ---- time and delays (zvl_time, zvl_zmm) ------------------------------- */

#define ZVL_TS_PRESCALER 0x1F80u
#define ZVL_TS_COUNTER_HIGH 0x1F84u
#define ZVL_TS_COUNTER_LOW 0x1F88u

typedef struct ZVL_zmm_host_cmd {
    ZV_U32 command;
    ZV_U32 data;
} ZVL_zmm_host_cmd;

ZV_status ZVL_TimeInit(void);
ZV_status ZVL_TimestampGet(ZV_U32 stamp[2]);
/* Busy-waits at least that long: 0, or ZVL_ERR_CLOCK_STOPPED, cut short, when
   the chip's counter makes no progress (callers pass the failure up). */
ZV_status ZVL_Delay(ZV_U32 microseconds);
ZV_status ZVLI_Delay(ZV_U32 microseconds);
ZV_status ZVL_Wait(ZV_U32 microseconds);
ZV_U32 ZVL_ZmmHostCmd(ZV_U32 chip, ZV_U8 zmm, ZV_U32 *command, ZV_U32 *data, ZV_U32 *address);
void ZVL_FifoInitialize(void);
ZV_U32 ZVLI_TimeFactorGet(void);

/* ---- default debug callbacks (zvl_callbacks) --------------------------- */

ZV_U32 ZVL_FileLineErrorCallback(const char *file, const char *function, ZV_U32 line, ZV_U32 code);
ZV_U32 ZVL_CallTraceCallback(const char *file, const char *function, ZV_U32 line);
ZV_U32 ZVL_AllocationCallback(const char *file, ZV_U32 line, ZV_U32 bus, ZV_U32 size, ZV_U32 alignment,
                              const char *purpose);
ZV_U32 ZVL_MessageLogCallback(ZV_U32 level, const char *text, ...);
ZV_U32 ZVL_TraceInitCallback(ZV_U32 chip);
ZV_U32 ZVL_DebugAreaCallback(ZV_U32 chip, ZV_U32 size, uintptr_t address);

/* ---- tests only -------------------------------------------------------- */

/* Undoes every mapping, closes every descriptor, restores the default signal
   actions and returns the layer to its state at load. */
void ZVLI_PlatformReset(void);

#ifdef __cplusplus
}
#endif

#endif
