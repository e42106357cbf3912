/*
 * The registry: the driver's single store of state.
 *
 * One static record (`zvi_registry`) holds the registry lock word, the
 * life-cycle state, the chip count, the CRC-32 table, the application's event
 * callbacks, the virtual banks and their allocators, one block per chip and the
 * per-chip resource tables in which every port, device and module record
 * lives. Modules keep no global state of their own: they reach their records
 * through the accessors below.
 *
 * Invariants:
 *  1. The state word is 0 before ZV_DriverInit and after ZV_DriverRelease,
 *     0x10000001 after driver init, 0x20000001 after a successful commit and
 *     0x40000001 after a failed one. It is read without the lock.
 *  2. `nchips` is 0 while no driver is initialised and 1-4 afterwards; every
 *     accessor that takes a chip index refuses a chip at or above it (pointer
 *     and value accessors answer NULL or 0, status accessors raise
 *     ZV_ERR_ZELVANE), so no per-chip state is reached with a bad index.
 *  3. `resources` holds `nchips` resource tables of ZVI_RESOURCE_ENTRIES
 *     entries, zeroed at driver init; entry k of a table is the record of the
 *     object with resource index k (the index map is ZVI_resource_index).
 *  4. One lock guards everything here: hardware semaphore 4, key 0x80400000.
 *     It is not re-entrant. Accessors never lock; callers hold the lock
 *     (public calls through zvi::RegistryCall, core/zvi_registry_call.h).
 *  5. Inside the driver (C++) every per-chip record is read through its typed
 *     slot (core/zvi_registry_slots.h): find answers the record or NULL, get
 *     the record or the slot's own error raised at the caller's site. The C
 *     accessors here are the registry's own fields, the resource entries
 *     by number and the chip blocks; no record of a module is reached
 *     through them by type.
 *
 * Host addresses are uintptr_t: the host offsets of virtual banks and the
 * register window, which a 32-bit host keeps in u32 words, are uintptr_t.
 */
#ifndef ZVI_REGISTRY_H
#define ZVI_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

#include "core/memory/zvi_heap.h"
#include "core/zvi_handle.h"
#include "core/zvi_status.h"
#include "zdrv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- sizes and keys ------------------------------------------------------ */

#define ZVI_REGISTRY_LOCK_KEY 0x80400000u
#define ZVI_CHIPS_MAX 4u
#define ZVI_REGISTRY_VBUSES 55u   /* virtual buses of a memory map (ZV_VIRTUAL_BUSES) */
#define ZVI_VBANKS 45u            /* record 0 (board-support heap) and banks 1-44 */
#define ZVI_VBANK_LAST 44u
#define ZVI_VBANK_MEMORIES 45u
#define ZVI_RESOURCE_ENTRIES 12398u
#define ZVI_EVENT_CALLBACKS 36u
#define ZVI_EVENT_CALLBACKS_CLEARED 32u /* driver init clears types 0-31 only */
#define ZVI_MEM_FREE_LIST_TYPES 15u     /* types 1-15 */
#define ZVI_CRC32_ENTRIES 256u

/* Life-cycle state words. */
#define ZVI_STATE_NONE 0u
#define ZVI_STATE_DRIVER_INIT 0x10000001u  /* bit 28: initialised, not committed */
#define ZVI_STATE_SYS_COMMIT 0x20000001u   /* bit 29: committed */
#define ZVI_STATE_COMMIT_FAILED 0x40000001u /* bit 30: commit failed */
#define ZVI_STATE_BIT_DRIVER_INIT 0x10000000u
#define ZVI_STATE_BIT_SYS_COMMIT 0x20000000u
#define ZVI_STATE_BIT_ERROR 0x40000000u

/* Resource index map: entry numbers of the per-chip resource table. Ports
   0-37 are records by port number; devices and other objects use indices
   that their creating modules choose. */
typedef enum ZVI_resource_index {
    ZVI_RES_UPI_PORT_FIRST = 0,   /* 0-3 UTOPIA/POS-PHY */
    ZVI_RES_TDM_PORT_FIRST = 4,   /* 4-19 TDM */
    ZVI_RES_ENET_PORT_FIRST = 20, /* 20-37 Ethernet, 36-37 10-gigabit */
    ZVI_RES_HOST_PORT = 38,       /* has a handle, no record */
    ZVI_RES_MLPPP = 39,
    ZVI_RES_IMA = 40,
    ZVI_RES_GBOND = 41,
    ZVI_RES_MFR = 42,
    ZVI_RES_EFM_BONDING = 43,
    ZVI_RES_FIELDS_COLLECTORS = 44,
    ZVI_RES_LINK_AGGREGATION = 45,
    ZVI_RES_EFM_BONDING_ENET = 46,
    ZVI_RES_ZELHIVE_FIRST = 47, /* 47-50 firmware image of engine group 0-3 */
    ZVI_RES_SA = 51,
    ZVI_RES_MEMORY = 52,
    ZVI_RES_TGU = 54,
    ZVI_RES_BRG = 55,
    ZVI_RES_INTERRUPT_QUEUE = 56,
    ZVI_RES_TA = 57,
    ZVI_RES_FIFO = 58,
    ZVI_RES_ZC_TS = 59,
    ZVI_RES_HOST_CMD = 61,
    ZVI_RES_MII_MGMT = 62,
    ZVI_RES_DPS_GLOBAL = 63,
    ZVI_RES_ATM = 64,
    ZVI_RES_HSPI_GLOBAL = 65,
    ZVI_RES_PORT_GROUP = 66,
    ZVI_RES_PORT_LIMIT = 67,
    ZVI_RES_PRIORITY_QUEUE = 68,
    ZVI_RES_MULTI_QUEUE = 69,
    ZVI_RES_IW_GAP_SIZE = 70,
    ZVI_RES_IW_GLOBAL = 71,
    ZVI_RES_IW_BFD = 72,
    ZVI_RES_IW_BACKGROUND = 73,
    ZVI_RES_IW_OVERFLOW = 74,
    ZVI_RES_IW_ENET_OAM = 75,
    ZVI_RES_MFC = 76,
    ZVI_RES_DFC = 77,
    ZVI_RES_IPHC = 79,
    ZVI_RES_HC = 80,
    ZVI_RES_PACKET_GLOBAL = 81,
    ZVI_RES_MCH_GLOBAL = 82,
    ZVI_RES_TRANS_CES = 83,
    ZVI_RES_TDM_SWITCH = 84,
    ZVI_RES_TPT = 85,
    ZVI_RES_PTP = 86,
    ZVI_RES_ROHC = 87,
    ZVI_RES_MMB_IPHC = 88,
    ZVI_RES_SCHEDULER = 89,
    ZVI_RES_MQ_SCHEDULER = 90,
    ZVI_RES_PPPMUX = 91,
    ZVI_RES_IP_FRAG = 92,
    ZVI_RES_SLOW_PRO_MANAGE = 93,
    ZVI_RES_MESSAGE_QUEUE = 94,
    ZVI_RES_MILLISECOND_TIMER = 95,
    ZVI_RES_PHS = 96,
    ZVI_RES_PDCP = 97,
    ZVI_RES_TOKEN_THREAD = 98,
    ZVI_RES_ENET_MULTI_CLASS = 102,
    ZVI_RES_POLICER = 103,
    ZVI_RES_CONGESTION = 104,
    ZVI_RES_PCE = 105,
    ZVI_RES_GPE = 106,
    ZVI_RES_MLPPP_BUNDLE_FIRST = 1949, /* 1949-2204 */
    ZVI_RES_MLPPP_BUNDLE_LAST = 2204,
    ZVI_RES_HW_DEVICE = 12397 /* the last entry: the hardware-device record */
} ZVI_resource_index;

/* ---- records -------------------------------------------------------------- */

struct ZVI_vbank_memory;
struct ZVI_dump_state;
struct ZVI_display_record;
struct ZVI_services_alg;
struct ZVI_timing;
struct ZVI_trs_allocation;
struct ZVI_capability_record;

/* A virtual bank: one memory bank of one chip as the platform describes it. */
typedef struct ZVI_vbank {
    uintptr_t lead;            /* record 0: the board-support heap handle; else 0 */
    ZV_U8 chip;
    ZV_U8 bus;                 /* 0-4 */
    ZV_U8 bank;                /* bank number on that bus */
    ZV_U8 memory_index;        /* the ZVI_vbank_memory that allocates for it, 0-44 */
    ZV_U32 base;               /* first bus address */
    ZV_U32 end;                /* bus address after the bank */
    uintptr_t host_offset;     /* host address = bus address + host_offset */
    uintptr_t uncached_offset; /* ZVI_VBANK_NO_WINDOW when there is no such window */
    struct ZVI_vbank_memory *memory;
} ZVI_vbank;

#define ZVI_VBANK_NO_WINDOW ((uintptr_t)0xFFFFFFFFu)

/* The allocator of one or more virtual banks that map the same memory. */
typedef struct ZVI_vbank_memory {
    ZV_U8 kind;      /* ZVI_VBANK_MEMORY_HEAP or _BUMP; 0 while unused */
    ZV_U8 users;     /* virtual banks sharing it; the first set it up */
    ZV_U32 owner;    /* the virtual bank that set it up (its addresses are kept) */
    ZVI_heap *heap;  /* kind 1: the veneer heap for the host bank, else private */
    ZV_U32 current;  /* kind 2: next free bus address */
    ZV_U32 end;      /* kind 2: end of the bank */
} ZVI_vbank_memory;

#define ZVI_VBANK_MEMORY_HEAP 1u
#define ZVI_VBANK_MEMORY_BUMP 2u

/* One resource-table entry. */
typedef struct ZVI_registry_resource_entry {
    ZV_U32 word0;
    ZV_U32 state; /* bit 0: in use */
    void *object; /* the object's record, or NULL */
} ZVI_registry_resource_entry;

/* A chip's resource table: header and ZVI_RESOURCE_ENTRIES entries. */
typedef struct ZVI_resource_table {
    ZV_U32 reserved;
    ZV_U32 chip_state; /* bit 0: ZV_SysInit done for the chip */
    ZVI_registry_resource_entry entry[ZVI_RESOURCE_ENTRIES];
} ZVI_resource_table;

/* The chip's register window. */
typedef struct ZVI_register_base {
    ZV_U32 word;
    ZV_U32 valid;     /* 1 when installed */
    uintptr_t window; /* host address of the chip's mapped register window */
} ZVI_register_base;

/* A table of equal records built by its owner (queue nodes, pools). The owner
   fills record_size when it builds the table; the registry indexes by it. */
typedef struct ZVI_object_block {
    ZV_U32 word;
    ZV_U32 initialised;
    ZV_U32 free_head;
    ZV_U32 free_tail;
    ZV_U32 max;          /* number of records (from the system context) */
    ZV_U32 record_size;  /* bytes per record */
    void *records;
    ZV_U32 built;        /* records in `records` as built (max may change before a rebuild) */
} ZVI_object_block;

/* One channel group of a channel block (core/zvi_channel.h). */
typedef struct ZVI_channel_group {
    ZV_U32 base;  /* index in the record array of the group's first record */
    ZV_U32 first; /* group-local index of the first record of the free list; records below are fixed */
    ZV_U32 limit; /* records of the group (a sub-group: its local end index) */
    ZV_U16 head;  /* group-local index of the free list's first record */
    ZV_U16 tail;  /* and of its last record, the sentinel */
} ZVI_channel_group;

#define ZVI_CHANNEL_GROUPS 27u
#define ZVI_CHANNEL_INDEX_LIMIT 0x40000u /* records a direction can hold: the handle's index range */

struct ZVI_channel_slot;

/* The receive or transmit channel block of a chip, laid out by the channel
   layout at commit. */
typedef struct ZVI_channel_block {
    ZV_U32 count; /* records in the array */
    ZV_U32 word;
    ZVI_channel_group group[ZVI_CHANNEL_GROUPS];
    struct ZVI_channel_slot *slots; /* the record array; NULL until the commit allocates it */
} ZVI_channel_block;

#define ZVI_CHANNEL_KIND_RX 1u
#define ZVI_CHANNEL_KIND_TX 2u

/* A chip-memory free list of the interworking core (types 1-15). */
typedef struct ZVI_mem_free_list {
    ZV_U32 word;
    void *head;
    void *tail;
    ZV_U32 threshold; /* blocks are handed out again only while count >= threshold */
    ZV_U32 count;
} ZVI_mem_free_list;

/* Records of the chip block whose modules lay them out (opaque here). */
struct ZVI_abr_state;
struct ZVI_descriptor_pools;
struct ZVI_ftd_pool;
struct ZVI_cid_group;
struct ZVI_rx_cid;
struct ZVI_flow_agg_pool;
struct ZVI_iw_port_list;
struct ZVI_iw_system_tables;
struct ZVI_zmux_device;
struct ZVI_sw_timestamp;
struct ZVI_classifier;
struct ZVI_lpm_trees;
struct ZVI_zc_ts_record;
struct ZVI_iw_multicast_block;
struct ZVI_psu;

/* Per-chip state. Records of other modules are reached through typed
   pointers; their owners lay them out. */
typedef struct ZVI_registry_chip {
    ZVI_channel_block rx_channels;
    ZVI_channel_block tx_channels;
    struct ZVI_abr_state *abr;          /* ABR module state */
    ZVI_object_block qnodes;            /* queue-node block */
    struct ZVI_descriptor_pools *ctd;   /* ATM descriptor pools */
    struct ZVI_ftd_pool *ftd;           /* packet FTD pools (layer_2/packet/core/zvi_ftd.h) */
    struct ZVI_cid_group *cid_groups;
    ZV_U32 cid_group_count;
    struct ZVI_rx_cid *rx_cids;
    ZV_U32 rx_cid_count;
    ZVI_object_block pools;             /* pool block (ZVI_npool records) */
    ZVI_register_base register_base;
    struct ZVI_flow_agg_pool *fiwt;     /* flow-aggregation tables */
    struct ZVI_iw_port_list *iw_ports;  /* interworking-port table */
    struct ZVI_iw_system_tables *iw_systems; /* interworking system tables */
    struct ZVI_trs_allocation *trs_allocation; /* allocated at driver init */
    struct ZVI_zmux_device *zmux_devices; /* cleared at each ZV_SysInit */
    struct ZVI_timing *timing;          /* created at driver init */
    ZVI_mem_free_list free_lists[ZVI_MEM_FREE_LIST_TYPES];
    struct ZVI_sw_timestamp *sw_timestamp;
    struct ZVI_capability_record *capability;
    struct ZVI_classifier *classifier;  /* LPM/DFC classifier records and flow block */
    struct ZVI_zc_ts_record *zc_ts;     /* engine time-stamp record (also resource entry 59) */
    struct ZVI_iw_multicast_block *iw_multicast; /* multicast group and member tables */
    struct ZVI_psu *psu;                /* packet scheduling unit: feature, maximum SDU, FTD area */
    struct ZVI_lpm_trees *lpm_trees;    /* LPM node pools and first-level host areas */
    struct ZVI_name_ledger *names;      /* who keeps whose name (core/zvi_names.h) */
} ZVI_registry_chip;

/* The registry record. */
typedef struct ZVI_registry {
    ZV_U32 lock_word;      /* passed to ZVL_Lock/ZVL_Unlock */
    ZV_U32 state;          /* life-cycle state word (read with atomics) */
    ZV_U32 nchips;         /* 1-4 while initialised, else 0 */
    uintptr_t lock_register; /* the lock's semaphore register once driver init has mapped the chip's
                                registers, 0 before and after (read without the lock) */
    ZV_U32 system_clock;   /* ZVL_GetProcessorSpeed at driver init */
    ZV_U8 strict_delay;    /* ZV_FeatureInit type 7 */
    ZV_U8 rate_rounding;   /* 0 round rates up, 1 truncate */
    ZV_U8 iw_mbc;          /* interworking MBC feature; cleared at each ZV_SysInit */
    ZV_U32 nvbanks;        /* valid virtual-bank records 1..nvbanks */
    ZV_U32 host_vbank;     /* the virtual bank of the host heap; 0 if none */
    uintptr_t host_offset; /* host-minus-bus offset of that bank */
    ZV_U8 crc32_ready;     /* crc32_table computed; cleared at each ZV_SysInit */
    /* The host offset of each virtual bus on each chip (by bus, then chip),
       as the chip's installed memory map gives it (0 for a chip without a
       map): a copy that the lookups read in place, kept by the map's install
       and its offset setter (core/memory/zvi_memory.cpp) and cleared with
       the registry. By bus first, so that a lookup of a fixed bus indexes by
       chip alone. */
    uintptr_t vbus_offsets[ZVI_REGISTRY_VBUSES][ZVI_CHIPS_MAX];
    ZV_U32 crc32_table[ZVI_CRC32_ENTRIES];
    ZV_U32 os_enet_usage;  /* 1 when the operating system uses the chip's Ethernet */
    ZV_U8 os_enet_bus;     /* chip 0: bus of the OS Ethernet interface, 5 for none */
    ZV_callback event_callbacks[ZVI_EVENT_CALLBACKS];
    ZVI_vbank vbanks[ZVI_VBANKS];
    ZVI_vbank_memory bank_memories[ZVI_VBANK_MEMORIES];
    ZVI_registry_chip chips[ZVI_CHIPS_MAX];
    ZVI_resource_table *resources; /* nchips tables */
    ZVI_malloc_descriptor malloc_descriptor; /* BSP and veneer heaps */
    struct ZVI_dump_state *dump;       /* made at each ZV_SysInit */
    struct ZVI_display_record *display;
    struct ZVI_services_alg *services_alg;
} ZVI_registry;

/* The error-space table is the one of core/zvi_status.h (ZVI_ErrorSpacesGet). */

/* ---- lock and life-cycle state ------------------------------------------ */

ZVI_registry *ZVI_RegistryGlobalLockGet(void);
void ZVI_RegistryGlobalLockSet(ZV_U32 word);
/* Prepares the registry lock (maps the chip when nothing is mapped yet);
   ZV_ERR_INIT when the chip cannot be mapped, so the lock does not exist. */
ZV_status ZVI_VeneerLockInit(void);
/* The lock's semaphore register is taken once the chip's register window is
   mapped (driver init) and dropped before the window may go (release, a
   failed init); meanwhile the lock goes through ZVL_Lock / ZVL_Unlock. */
void ZVI_RegistryLockRegisterTake(void);
void ZVI_RegistryLockRegisterDrop(void);

/* For driver init and release only (under the lock). ZVI_RegistryClear resets
   every field but the lock word, the state word and the event callbacks of
   types 32-35 (those outlive a release). */
void ZVI_RegistryClear(void);
/* The registry's life: moves on at every ZVI_RegistryClear (driver init and
   release). A caller that lets the lock go
   (around an application callback, which may release the driver and bring up
   a new one) keeps the life it began in and, once the lock is its own again,
   touches nothing of the registry unless the life is still the same. Read
   without the lock. */
ZV_U32 ZVI_RegistryLife(void);
void ZVI_RegistryNZelvanesSet(ZV_U32 n);
void ZVI_RegistryResourcesSet(ZVI_resource_table *tables);

/* State tests: 1 or 0; they read the state word without the lock. */
ZV_U32 ZVI_RegistryGlobalLockState(void);
void ZVI_RegistryGlobalLockStateSet(ZV_U32 state);
ZV_boolean ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit(void); /* bit 28 */
ZV_boolean ZVI_RegistryGlobalLockAfterSysCommit(void);                 /* bit 29 */
ZV_boolean ZVI_RegistryGlobalLockAfterDriverInit(void);                /* bit 28 or 29 */
ZV_boolean ZVI_RegistryGlobalLockBeforeDriverInitOrError(void);        /* 0 or bit 30 */

/* Signal services that need the registry lock (the event service, the
   overrun and bus-error reports). The registry lock is not re-entrant, so a
   handler that interrupts the thread holding it must not take it. A service
   begins with
       if (ZVI_RegistryLockDefer(self, chip, cause)) return;
   When the calling thread holds the registry lock, or is taking it, the call
   is recorded and answers 1; the service then runs (on that thread, outside
   the signal handler) right after the lock is released. Otherwise it answers
   0 and the service goes on at once. Identical pending calls are kept once:
   a service run serves everything its chip has queued. */
typedef void (*ZVI_signal_service)(ZV_U32 chip, ZV_U32 cause);
ZV_boolean ZVI_RegistryLockDefer(ZVI_signal_service service, ZV_U32 chip, ZV_U32 cause);
/* 1 while the calling thread holds (or is taking) the registry lock. */
ZV_boolean ZVI_RegistryLockHeldByCaller(void);

/* The event-callback table (filled by ZV_ControlRegister): driver init clears
   types 0-31; types 32-35 are cleared by ZVI_IwBridgeCallBackInitialize,
   which nothing calls, so a registration of theirs outlives a release. */
ZV_status ZVI_EventCallBackInitialize(ZVI_registry *registry);
ZV_status ZVI_IwBridgeCallBackInitialize(ZVI_registry *registry);

/* ---- global fields -------------------------------------------------------- */

ZV_U32 ZVI_RegistryGlobalLockNZelvanes(void);
ZV_U32 ZVI_RegistrySystemClock(void);
ZV_U32 ZVI_RegistryGlobalLockOsEnetUsage(void);
ZV_U32 ZVI_RegistryGlobalLockCrc32Table(ZV_U32 i);
ZV_callback ZVI_RegistryGlobalLockEventCallback(ZV_U32 type); /* NULL for type >= 36 */
ZV_U32 ZVI_RegistryGlobalLockErrorSpaceCtr(void);
ZVI_error_space *ZVI_RegistryGlobalLockErrorTable(ZV_U32 space); /* NULL for space >= 64 */
struct ZVI_dump_state *ZVI_RegistryGlobalLockDump(void);       /* NULL before the first ZV_SysInit */
struct ZVI_display_record *ZVI_RegistryGlobalLockDisplay(void); /* NULL before the first ZV_SysInit */
struct ZVI_services_alg *ZVI_RegistryServicesAlg(void);
void ZVI_RegistryServicesAlgInstall(struct ZVI_services_alg *record);
/* The BSP and veneer heaps' descriptor (always there). */
ZVI_malloc_descriptor *ZVI_RegistryMallocDescriptor(void);

/* Virtual banks, by number 0-44 (0 or NULL beyond). */
ZVI_vbank *ZVI_RegistryVBank(ZV_U32 vbank);
ZV_U8 ZVI_RegistryGlobalLockVBankBus(ZV_U32 vbank);
ZV_U32 ZVI_RegistryGlobalLockVBankBase(ZV_U32 vbank);
ZV_U32 ZVI_RegistryGlobalLockVBankEnd(ZV_U32 vbank);
uintptr_t ZVI_RegistryGlobalLockVBankHostOffset(ZV_U32 vbank);
uintptr_t ZVI_RegistryGlobalLockVBankUncashedOffset(ZV_U32 vbank);
ZVI_vbank_memory *ZVI_RegistryGlobalLockVBankMemObj(ZV_U32 vbank);
ZV_U32 ZVI_RegistryGlobalLockHostVBank(void);
uintptr_t ZVI_RegistryGlobalLockHostOffset(void);
ZV_U32 ZVI_RegistryMemoryNvBanksGet(void);

/* ---- resource tables and chip blocks ---------------------------------------- */

/* The chip's resource table, or NULL for a chip at or above the chip count. */
ZVI_resource_table *ZVI_RegistryResourceTableGet(ZV_U32 chip);
/* Entry k of chip's table, or NULL (bad chip or k). */
ZVI_registry_resource_entry *ZVI_RegistryResourceEntryGet(ZV_U32 chip, ZV_U32 k);
ZV_U32 ZVI_RegistryGlobalLockResourcesState(ZV_U32 chip);
/* The entry's state word; ZV_ERR_ZELVANE (chip), ZV_ERR_ZDRV (k). */
ZV_status ZVI_RegistryStateGet(ZV_U32 chip, ZV_U32 k, ZV_U32 *out);
ZV_boolean ZVI_RegistryResourceEntryValidCheck(ZV_U32 chip, ZV_U32 k);
/* A record of `size` bytes from ZVI_dirty_malloc into the entry (0: NULL). */
void *ZVI_ResourceAllocate(ZVI_registry_resource_entry *entry, ZV_U32 size);
/* Frees the entry's object if set and clears its state and object words. */
void ZVI_ResourceRelease(ZVI_registry_resource_entry *entry);
/* Clears a record but keeps its first word. */
void ZVI_RegistryStructClear(void *record, ZV_U32 length);

ZVI_registry_chip *ZVI_RegistryChipBlockGet(ZV_U32 chip); /* NULL for a bad chip */
/* Installs the register window: ZV_OK, or ZV_ERR_ZELVANE for a bad chip. */
ZV_status ZVI_RegistryRegisterBaseInstall(ZV_U32 chip, uintptr_t window);

#ifdef __cplusplus
}
#endif

#endif
