/*
 * System init and commit: the calls that take a chip from an initialised
 * driver to a running system, with the application's system context.
 */
#ifndef ZDRV_SYSTEM_H
#define ZDRV_SYSTEM_H

#include "zdrv_event_queue.h"
#include "zdrv_memory.h"
#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configurations of optional modules, defined by those modules. */
typedef struct ZV_atm_global ZV_atm_global;
typedef struct ZV_iw_global ZV_iw_global;

/* The system context of one chip, read by ZV_SysInit. The firmware images
   must stay valid until ZV_SysCommit has loaded them; the program-counter
   tables and every other record are read during the call. */
typedef struct ZV_context {
    ZV_U32 max_qnodes;                     /* queue-node records of the chip */
    ZV_bus_bank bus_bank[ZV_VIRTUAL_BUSES]; /* entry v maps virtual bus v */
    ZV_U8 *dps_image[2];                   /* firmware images 0 and 1 */
    ZV_U16 *dps_pc_table[2];               /* their entry-point tables, ended by 0xFFFF */
    ZV_int_queue_table *int_queue_data;    /* optional: the four event queues */
    ZV_U32 max_pools;                      /* pool slots of the chip */
    ZV_atm_global *atm_data;               /* optional: ATM configuration */
    ZV_iw_global *iw_data;                 /* optional: interworking configuration */
    ZV_U16 dps_image_select;               /* bit g: engine group g runs image 1 */
} ZV_context;

/* Prepares one chip after ZV_DriverInit and before ZV_SysCommit.
   @return ZV_OK
   @return ZV_ERR_GLOBAL_UNINITIALIZED before ZV_DriverInit
   @return ZV_ERR_INCORRECT_REGISTRY_STATE after ZV_SysCommit (or a failed one)
   @return ZV_ERR_ZELVANE for a chip the board does not have
   @return ZV_ERR_ZDRV_ALREADY_INITIALIZED for a chip initialised already
   @return ZV_ERR_BAD_BUS_NUMBER when virtual bus 0-3 is on another bus, a
           bus number is above 5, or a virtual bus names a bank the board
           does not have
   @return ZV_ERR_RESOURCE_ALLOCATION when host memory runs out
   @return the failure of a module's initialisation */
ZV_status ZV_SysInit(ZV_U32 chip, ZV_context *context);

/* Turns everything created since ZV_SysInit into a running system, for all
   chips at once: state committed on success, failed (only ZV_DriverRelease
   helps then) on any failure.
   @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE when not between driver init and
           commit (the state is unchanged)
   @return the failure of a commit step */
ZV_status ZV_SysCommit(void);

/* ---- system commands and configuration ---- */

#include "zdrv_sa.h" /* ZV_sa_entry of the TRS-information commands */

/* Optional features of a chip, switched on with ZV_FeatureInit. Each feature's
   record is defined by the module that owns it. */
typedef enum ZV_feature_type {
    ZV_FEATURE_OAM_FM = 0,
    ZV_FEATURE_TIMING = 1,
    ZV_FEATURE_AAL0_CPP = 2,
    ZV_FEATURE_MPLS_CPP = 3,
    ZV_FEATURE_ATM_MODES = 4,
    ZV_FEATURE_ATM_LIMITS = 5,
    ZV_FEATURE_AAL2 = 6,
    ZV_FEATURE_DELAY_ENFORCEMENT = 7,
    ZV_FEATURE_SW_TIMESTAMP = 8,
    ZV_FEATURE_PSU = 9,
    ZV_FEATURE_CID_SSSAR = 10,
    ZV_FEATURE_QNODE_AAL2 = 11,
    ZV_FEATURE_ATM_TURNAROUND_0 = 12,
    ZV_FEATURE_ATM_TURNAROUND_1 = 13,
    ZV_FEATURE_MQ_UBRPLUS = 14,
    ZV_FEATURE_IW_CESOP = 15,
    ZV_FEATURE_MP_SINGLE_LINK = 16,
    ZV_FEATURE_MP_HIGH_PERFORMANCE = 17,
    ZV_FEATURE_ASU_CDVT = 18,
    ZV_FEATURE_MCHDLC_TX_FIFO = 19,
    ZV_FEATURE_ATM_HIER_SHAPING_MODE = 20,
    ZV_FEATURE_IW_PPPSW_RX_LCP_FORWARDING = 21,
    ZV_FEATURE_QNODE_AAL2_2 = 22,
    ZV_FEATURE_CH_AAL2 = 23,
    ZV_FEATURE_PSU_2 = 24,
    ZV_FEATURE_DEVICE_RATE_LIMIT = 25,
    ZV_FEATURE_PKT_ENHANCED_QOS = 26,
    ZV_FEATURE_ATM_ENHANCED_QOS = 27,
    ZV_FEATURE_IW_ITDM = 28,
    ZV_FEATURE_TDM_SWITCH = 29,
    ZV_FEATURE_PWE3_HASH = 30,
    ZV_FEATURE_IW_MBC = 31,
    ZV_FEATURE_PARAMETERS_PROPAGATION = 32,
    ZV_FEATURE_EXTERNAL_ZELCORE_TS = 33,
    ZV_FEATURE_TYPES = 34
} ZV_feature_type;

/* Feature 7: first byte 1 makes too-short delays fail. */
typedef struct ZV_feature_delay_enforcement {
    ZV_U8 strict;
} ZV_feature_delay_enforcement;

/* Switches on one optional feature of a chip. `chip` carries the chip in bits
   19-18 (as a handle does); a single-chip system passes 0. Features 0, 1, 8,
   9, 12-14, 19, 20, 24, 26, 27 and 32 are taken only before ZV_SysCommit.
   @return ZV_OK
   @return ZV_ERR_FEATURE_UNAVAILABLE for a type of 34 or more
   @return ZV_ERR_INCORRECT_REGISTRY_STATE in the wrong phase
   @return ZV_ERR_NULL_PTR for feature 7 without a record
   @return the failure of the feature's module */
ZV_status ZV_FeatureInit(ZV_U32 chip, ZV_U32 type, void *record);

/* An optional module's init function: installs the module's operation record
   for the chip, whose commit ZV_SysCommit then runs. It gets the chip word
   as ZV_ModuleInit was given it. */
typedef ZV_status (*ZV_module_init)(ZV_U32 chip_word, void *configuration);

/* Runs a module's init function for a chip under the registry lock. The chip
   word carries the chip in bits 19-18, as a handle does (0 is chip 0).
   @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE unless between ZV_DriverInit and
           ZV_SysCommit
   @return ZV_ERR_ZELVANE for a chip that does not exist
   @return ZV_ERR_NULL_PTR without an init function
   @return the init function's failure */
ZV_status ZV_ModuleInit(ZV_U32 chip_word, ZV_module_init init, void *configuration);

/* Peripheral types of ZV_SysPeripheralInit. */
typedef enum ZV_peripheral_type {
    ZV_PERIPHERAL_CES_ADAPTIVE_TBL = 0,
    ZV_PERIPHERAL_CES_HOST_CAS = 1,
    ZV_PERIPHERAL_CES_SRTS = 2,
    ZV_PERIPHERAL_ZMUX = 3
} ZV_peripheral_type;

/* Type 3: the word stored in the chip's ZMUX record. */
typedef struct ZV_peripheral_zmux {
    ZV_U32 word;
} ZV_peripheral_zmux;

/* Configures a peripheral of a CES (types 0-2) or ZMUX (type 3) port.
   @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE unless between ZV_DriverInit and
           ZV_SysCommit
   @return ZV_ERR_PERIPHERAL_UNSUPPORTED for a type of 4 or more
   @return ZV_ERR_PORT for a CES type on a port that is no UTOPIA or TDM port
   @return the failure of the port's module */
ZV_status ZV_SysPeripheralInit(ZV_handle port, ZV_U32 type, void *record);

/* Run-time system commands of ZV_SysCommand and their records (0-4 are the
   serial arbiter's, declared with its services). */
typedef enum ZV_syscmd {
    ZV_SYSCMD_TX_BUFF_SIZE = 0,
    ZV_SYSCMD_SMART_DROP_PARAMS = 1,
    ZV_SYSCMD_PAUSE_PARAMS = 2,
    ZV_SYSCMD_DEVICE_PRIORITY_PARAMS = 3,
    ZV_SYSCMD_PORT_PRIORITY_PARAMS = 4,
    ZV_SYSCMD_TRS_INFO_GET = 5,
    ZV_SYSCMD_TRS_INFO_SET = 6,
    ZV_SYSCMD_ALPHA_RANGE = 7,
    ZV_SYSCMDS = 8
} ZV_syscmd;

/* Commands 5 and 6: one serial-arbiter entry and its contents. */
typedef struct ZV_syscmd_trs_info {
    ZV_U32 entry;         /* the serial (ZV_sa_serial) */
    ZV_sa_entry contents; /* read by 5, written by 6 */
} ZV_syscmd_trs_info;

/* Command 7. */
typedef struct ZV_syscmd_alpha_range {
    ZV_U32 alpha_range;
} ZV_syscmd_alpha_range;

/* Changes a run-time system parameter. Commands 1-4 need ZV_SysCommit done;
   0 and 5-7 run in any phase after ZV_DriverInit (5 and 6 then ask the
   serial arbiter, which needs the commit).
   @return ZV_OK
   @return ZV_ERR_UNSUPPORTED for a command of 8 or more
   @return ZV_ERR_INCORRECT_REGISTRY_STATE in the wrong phase
   @return ZV_ERR_NULL_PTR for commands 5-7 without a record
   @return the failure of the command's worker */
ZV_status ZV_SysCommand(ZV_U32 chip, ZV_U32 command, void *record);

/* Configuration kinds of ZV_SysConfigGet. */
#define ZV_SYS_CONFIG_MULTICAST_GROUP 2u
#define ZV_SYS_CONFIG_MULTICAST_MEMBER 3u
#define ZV_SYS_CONFIG_MC_GROUP_WORDS 7u
#define ZV_SYS_CONFIG_MC_MEMBER_WORDS 4u

/* Type 2: request[0] a multicast group handle. Type 3: request[0] the group
   handle (its chip bits select the chip), request[1] the member handle.
   Answers the host address of a new copy of the group's 7 or the member's 4
   configuration words (the caller frees it with ZV_ZdrvFree), 0 for another
   type or before ZV_DriverInit, or an error status: test the answer with
   ZV_SYS_CONFIG_ERROR_P.
   errors: ZV_ERR_HANDLE for a handle of another class, an index beyond its
   table or a chip without multicast tables; ZV_ERR_NULL_PTR without a
   request; ZV_ERR_RESOURCE_ALLOCATION when no memory is left for the copy. */
uintptr_t ZV_SysConfigGet(ZV_U32 type, const ZV_U32 *request);
#define ZV_SYS_CONFIG_ERROR_P(v) ((((uintptr_t)(v)) >> 26) == 63u)

/* Sets the packet engines' mode (1-3) on every engine group of the chip.
   @return ZV_OK
   @return ZV_ERR_PARAMETER for another mode
   @return ZV_ERR_ZELVANE for a chip that does not exist
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit (or after
           ZV_DriverRelease)
   @return ZV_ERR_CAPABILITY before the chip's ZV_SysInit: which engines it
           has is not known yet
   A refused call writes no register. */
ZV_status ZV_ZelcoreMode(ZV_U32 chip, ZV_U32 mode);

/* Hands the chip's firmware debug area to the debug-area callback (debug
   slot 6) while the registry lock is held: the callback must not call the
   driver. `area` names the area by its base register: 254.
   @return ZV_OK (also when slot 6 is empty: nothing is called)
   @return ZV_ERR_CONFIG for another area
   @return ZV_ERR_RIF_BUS_UNINITIALIZED without the chip's register window
   @return ZV_ERR_ZDRV when the chip has no debug area (before ZV_SysCommit)
   @return ZV_ERR_ZELVANE, ZV_ERR_INCORRECT_REGISTRY_STATE as any call */
ZV_status ZV_DebugAreaLog(ZV_U32 chip, ZV_U32 area);

#ifdef __cplusplus
}
#endif

#endif
