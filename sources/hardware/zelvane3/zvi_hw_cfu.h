/*
 * The CFU (central FIFO unit) of a chip: its host record, its receive and
 * transmit entries (one per CFU port), the receive agent blocks, and the
 * commit that writes all of it to the chip's CFU registers
 * (hardware/zelvane3/zvi_hw_cfu_reg.h).
 *
 * A serial and a PHY select a CFU port through two maps per half: the serial
 * map gives the serial's base position, the port map at base + PHY gives the
 * port. Ports are grouped under agents: 32 receive agents (each configured by
 * an agent block) and 16 transmit agents of 32 ports each.
 *
 * Life of an entry (state bits):
 *
 *   create (bit 0) --Config--> configured (bit 2) --Alloc--> allocated (bit 1)
 *        --ZVI_CfuCommit--> written to the chip
 *
 * Configuration may be redone while the entry lives; the FIFO size of a
 * transmit entry only before it is allocated. Entries are never deleted; they
 * go with the record (ZVI_CfuRelease) when the driver is released.
 *
 * Invariants:
 *  1. Host serial tables have ZVI_CFU_SERIALS (128) entries, as the hardware
 *     serial map; an entry whose serial does not fit is refused at allocation
 *     and never indexes them.
 *  2. A map position handed out is below 512; next_position never passes 512.
 *  3. agent_map[g] names agent block k < 32 or is ZVI_CFU_NONE.
 *  4. Transmit FIFOs never overlap: buffers_placed only grows, and never
 *     passes the transmit buffers of the chip.
 *  5. Records from ZVI_dirty_malloc are cleared before use.
 */
#ifndef ZVI_HW_CFU_H
#define ZVI_HW_CFU_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_aa;
struct ZVI_aa_entry;
struct ZVI_cfu_tx_entry;

/* ---- limits ---------------------------------------------------------------- */

#define ZVI_CFU_PORTS 512u          /* receive and transmit CFU ports, each */
#define ZVI_CFU_POSITIONS 512u      /* positions of each port map */
#define ZVI_CFU_SERIALS 128u        /* serial numbers of the serial maps */
#define ZVI_CFU_RX_AGENTS 32u
#define ZVI_CFU_TX_AGENTS 16u
#define ZVI_CFU_TX_AGENT_PORTS 32u
#define ZVI_CFU_INTSW_PORTS 15u     /* internal-switch receive ports 0-14 */
#define ZVI_CFU_WAIT_ENTRIES 8u
#define ZVI_CFU_PRIORITY_PROFILES 16u
#define ZVI_CFU_PRIORITY_POSITIONS 16u
#define ZVI_CFU_ZMUX_INTERFACES 4u  /* ZMUX interfaces 1-4 */
#define ZVI_CFU_NONE 0xFFFFu        /* no base / no agent block yet */
#define ZVI_CFU_RX_PORT_NONE 511u   /* port-map data of a PHY that receives into no port */
#define ZVI_CFU_MAX_TX_START_TH 8u

/* Entry states. */
#define ZVI_CFU_ENTRY_CREATED 0x1u
#define ZVI_CFU_ENTRY_ALLOCATED 0x2u
#define ZVI_CFU_ENTRY_CONFIGURED 0x4u
#define ZVI_CFU_ENTRY_READY (ZVI_CFU_ENTRY_CREATED | ZVI_CFU_ENTRY_ALLOCATED | ZVI_CFU_ENTRY_CONFIGURED)

/* Receive agent block flags. */
#define ZVI_CFU_AGENT_IN_USE 0x1u
#define ZVI_CFU_AGENT_ALLOCATED 0x2u
#define ZVI_CFU_AGENT_CONFIGURED 0x4u

/* Defaults of ZVI_CfuConfig. */
#define ZVI_CFU_DEFAULT_FBP_EMPTY_TH 5u
#define ZVI_CFU_DEFAULT_PCE_MODE 3u
#define ZVI_CFU_DEFAULT_PCE_BYPASS 1u
#define ZVI_CFU_DEFAULT_SA_MODE 1u
#define ZVI_CFU_DEFAULT_SA_VALUE 63u
#define ZVI_CFU_DEFAULT_SA_FLAG 0u
#define ZVI_CFU_DEFAULT_BASIC_WAIT 641u
#define ZVI_CFU_BASIC_WAIT_LIMIT 1024u /* basic_wait must stay below */

/* ---- register-level records ----------------------------------------------- */

/* The three fields of a serial-select mode register
   (zvi::cfu_reg::SerialSelMode); a read also gives the half's enable bit. */
typedef struct ZVI_cfu_serial_arbiter_config {
    ZV_U32 mode;
    ZV_U8 value;
    ZV_U32 flag;
    ZV_U32 enable; /* filled only by a read */
} ZVI_cfu_serial_arbiter_config;

/* A free-running 32-bit hardware count mirrored on the host as 64 bits:
   on each read the low word takes the hardware value, and the high word is
   raised by one when that value is below the previous low word. */
typedef struct ZVI_cfu_counter {
    ZV_U32 high;
    ZV_U32 low;
} ZVI_cfu_counter;

/* The CFU counters of one port (the counter entries port and port + 0x200
   of each statistics table). */
typedef struct ZVI_cfu_port_statistics {
    ZVI_cfu_counter tx_port_200;        /* transmit, entry port + 0x200 */
    ZVI_cfu_counter tx_port;            /* transmit, entry port */
    ZVI_cfu_counter rx_accept_port_200; /* receive accept, entry port + 0x200 */
    ZVI_cfu_counter rx_accept_port;     /* receive accept, entry port */
    ZVI_cfu_counter rx_drop_port;       /* receive drop, entry port */
    ZVI_cfu_counter rx_drop_port_200;   /* receive drop, entry port + 0x200 */
} ZVI_cfu_port_statistics;

#define ZVI_CFU_INTSW_COUNTERS 34u
#define ZVI_CFU_INTSW_CLASSES 8u

/* The counters of one internal-switch agent a. For class c:
   counter[c] statistics A at 8a + c + 0x100, counter[8 + c] A at 8a + c,
   counter[16 + c] statistics B at 8a + c + 0x200, counter[24 + c] B at 8a + c;
   counter[32] B at a + 0x300, counter[33] B at a + 0x100. */
typedef struct ZVI_cfu_intsw_statistics {
    ZVI_cfu_counter counter[ZVI_CFU_INTSW_COUNTERS];
} ZVI_cfu_intsw_statistics;

/* The decoded dynamic state of a transmit port (zvi::cfu_reg::TxDynamic0-1). */
typedef struct ZVI_cfu_tx_dynamic_data {
    ZV_U32 data_units; /* data units in the port */
    ZV_U32 write_ptr;
    ZV_U32 state;
    ZV_U32 read_ptr;
    ZV_U32 active_requests;
    ZV_U32 queue_full;
    ZV_U32 flag12;
    ZV_U32 flag13;
    ZV_U32 flag14;
} ZVI_cfu_tx_dynamic_data;

/* PCE interface settings ({mode, bypass}; zvi::cfu_reg::RxPceIfMode). */
typedef struct ZVI_cfu_pce_settings {
    ZV_U32 mode;
    ZV_U32 bypass;
} ZVI_cfu_pce_settings;

/* ---- internal switch --------------------------------------------------------- */

#define ZVI_CFU_INTSW_WORDS 8u

/* The internal-switch part of a receive agent block, and the internal-switch
   record of an agent-arbiter entry. Word 0 is the raw second register word;
   words 1, 3, 5, 6, 7 hold 7, 1, 2048, 1, 2 once filled; word 4 the
   internal-switch transmit port; word 2 is never written. The ninth word (the
   transmit entry) is a host address and kept as a pointer. */
typedef struct ZVI_cfu_intsw_agent {
    ZV_U32 word[ZVI_CFU_INTSW_WORDS];
    struct ZVI_cfu_tx_entry *tx_entry; /* word 8: the internal-switch transmit entry */
} ZVI_cfu_intsw_agent;

/* The serial arbiter's internal-switch record, named by an internal-switch
   transmit entry: the internal-switch profile number in its first byte, then
   the internal-switch receive agent-arbiter entry. */
typedef struct ZVI_cfu_intsw_reference {
    ZV_U8 profile;
    struct ZVI_aa_entry *rx_aa_entry;
} ZVI_cfu_intsw_reference;

/* ---- receive agents ------------------------------------------------------------ */

#define ZVI_CFU_PRIORITIES 8u
#define ZVI_CFU_PRIORITY_THRESHOLDS 7u
#define ZVI_CFU_PAUSE_VALUES 6u

/* Drop thresholds of an agent block, from its first enable on. */
typedef struct ZVI_cfu_rx_drop_thresholds {
    ZV_U32 drop_enable;  /* thresholds A-D in force */
    ZV_U32 drop2_enable; /* thresholds E and F in force */
    ZV_U8 a[ZVI_CFU_PRIORITIES]; /* per priority, units of 32 buffers */
    ZV_U8 b[ZVI_CFU_PRIORITIES];
    ZV_U8 c[ZVI_CFU_PRIORITIES];
    ZV_U8 d[ZVI_CFU_PRIORITIES];
    ZV_U16 e[ZVI_CFU_PRIORITIES];
    ZV_U16 f[ZVI_CFU_PRIORITIES];
} ZVI_cfu_rx_drop_thresholds;

/* Priority profile of an agent: position 7 (value), positions 0-6 (thresholds). */
typedef struct ZVI_cfu_rx_priority_profile {
    ZV_U8 value;
    ZV_U16 thresholds[ZVI_CFU_PRIORITY_THRESHOLDS];
} ZVI_cfu_rx_priority_profile;

/* The configuration block of one receive agent. */
typedef struct ZVI_cfu_rx_agent {
    ZV_U8 flags; /* ZVI_CFU_AGENT_* */
    ZVI_cfu_rx_drop_thresholds drop;
    ZVI_cfu_rx_priority_profile priority;
    ZV_U32 pause[ZVI_CFU_PAUSE_VALUES];
    ZV_U8 zmm;      /* ZMM number (3 bits) that the agent feeds */
    ZV_U8 zmm_fifo; /* ZMM FIFO number (6 bits) */
    ZVI_cfu_intsw_agent intsw;
} ZVI_cfu_rx_agent;

/* ---- entries ---------------------------------------------------------------------- */

#define ZVI_CFU_PCE_WORDS 4u

/* One receive CFU port. */
typedef struct ZVI_cfu_rx_entry {
    ZV_U8 state;          /* ZVI_CFU_ENTRY_* */
    ZV_U8 profile_id;     /* serial-arbiter profile of the port */
    ZV_U32 user_defined;  /* port configuration word 0 */
    ZV_U32 pce_user_defined[ZVI_CFU_PCE_WORDS]; /* the last written with 24 bits */
    ZV_U32 du_size;       /* data-unit size code 0-7 */
    ZV_U32 pce_mode;      /* 2 bits */
    ZV_U16 parser_start;
    ZV_U16 pce_set_index; /* 10 bits */
    ZV_U8 pce_priority;   /* 3 bits; used while pce_mode is 0 */
    ZV_U8 rx_stats_en;
    ZV_U8 intsw;          /* 1 for an internal-switch receive port */
    ZV_U8 pce_workaround; /* set: the PCE mode goes to the chip as 0 */
    ZV_U16 cfu_port_num;  /* 0-511 */
    ZV_U8 agent_num;
    ZV_U8 serial_num;
    ZV_U16 phy_num;
    struct ZVI_cfu_rx_entry *next;
} ZVI_cfu_rx_entry;

/* One transmit CFU port. */
typedef struct ZVI_cfu_tx_entry {
    ZV_U8 state;
    ZV_U8 profile_id;
    ZV_U32 user_defined;   /* static word 0 */
    ZV_U8 requests_limit;  /* 5 bits */
    ZV_U32 du_size;        /* below 256 */
    ZV_U8 tx_start_th;     /* from the FIFO size */
    ZV_U8 priority_profile_entry; /* below 16 */
    ZV_U8 wait_entry;      /* below 8 */
    ZV_U16 tod_input_number; /* 9 bits */
    ZV_U8 tx_stats_en;
    ZV_U8 active_requests; /* initial active requests; 0 = leave the chip's */
    ZVI_cfu_intsw_reference *intsw_reference; /* internal-switch transmit port, else NULL */
    ZV_U16 cfu_port_num;   /* agent_num * 32 + index */
    ZV_U8 agent_num;       /* 0-15 */
    ZV_U16 requested_fifo_size;
    ZV_U16 fifo_start_ptr;
    ZV_U16 fifo_size;
    ZV_U8 serial_num;
    ZV_U16 phy_num;
    struct ZVI_cfu_tx_entry *next;
} ZVI_cfu_tx_entry;

/* What the serial arbiter configures into an entry. */
typedef struct ZVI_cfu_rx_entry_config {
    ZV_U8 profile_id;
    ZV_U32 user_defined;
    ZV_U32 pce_user_defined[ZVI_CFU_PCE_WORDS];
    ZV_U32 du_size;
    ZV_U32 pce_mode;
    ZV_U16 parser_start;
    ZV_U16 pce_set_index;
    ZV_U8 pce_priority;
    ZV_U8 rx_stats_en;
} ZVI_cfu_rx_entry_config;

typedef struct ZVI_cfu_tx_entry_config {
    ZV_U8 profile_id;
    ZV_U32 user_defined;
    ZV_U8 requests_limit;
    ZV_U32 du_size;
    ZV_U8 tx_start_th; /* filled by ZVI_CfuTxEntryConfigGet only */
    ZV_U8 priority_profile_entry;
    ZV_U8 wait_entry;
    ZV_U16 tod_input_number;
    ZV_U8 tx_stats_en;
    ZVI_cfu_intsw_reference *intsw_reference;
} ZVI_cfu_tx_entry_config;

/* ---- the record ------------------------------------------------------------------------ */

typedef struct ZVI_cfu_rx {
    uintptr_t registers;        /* receive half of the CFU register block */
    ZVI_cfu_rx_entry *entries;  /* newest first */
    ZV_U32 buffers;             /* receive buffers of the free-buffer pool */
    ZV_U16 next_port;           /* next receive port to hand out */
    ZV_U16 next_intsw_port;     /* next internal-switch receive port, 0-14 */
    ZV_U16 serial_base[ZVI_CFU_SERIALS]; /* base position per serial; ZVI_CFU_NONE */
    ZV_U16 port_map[ZVI_CFU_POSITIONS];  /* host copy: position -> receive port */
    ZV_U16 next_position;       /* first position above every position handed out */
    ZV_U16 agent_map[ZVI_CFU_RX_AGENTS]; /* hardware agent -> agent block; ZVI_CFU_NONE */
    ZV_U16 fbp_empty_threshold;
    ZVI_cfu_serial_arbiter_config serial_arbiter;
    ZVI_cfu_pce_settings pce;
    ZV_U8 pause_agent[ZVI_CFU_SERIALS]; /* receive agent that a pause of the serial concerns */
    ZVI_cfu_rx_agent agents[ZVI_CFU_RX_AGENTS];
    ZV_U32 intsw_group;         /* port group (port / 16) of the internal-switch ports */
    ZV_U32 intsw_group_copy;    /* the same, for the mode register's copy field */
    ZV_U32 intsw_flag;          /* 1 from creation on (the mode register's flag) */
    ZV_U32 assembler_mode;      /* receive-assembler flag */
    ZV_U32 intsw_du_size;       /* data-unit size code of the internal-switch ports */
} ZVI_cfu_rx;

/* The FMU request of the CFU transmit side (an FMU device record): its L1
   group, filled at commit, is the input a transmit port drains to during a
   graceful disable. */
struct ZVI_fmu_device;

typedef struct ZVI_cfu_zmux_request {
    ZV_U32 flag; /* the interface is bound */
    ZV_U16 port; /* transmit port whose agent serves its requests */
} ZVI_cfu_zmux_request;

typedef struct ZVI_cfu_tx {
    uintptr_t registers;        /* transmit half (the block base) */
    ZVI_cfu_tx_entry *entries;  /* newest first */
    ZV_U32 buffers;             /* transmit buffers of the chip */
    ZV_U16 agent_ports[ZVI_CFU_TX_AGENTS]; /* ports handed out per agent, at most 32 */
    ZV_U32 buffers_placed;      /* next FIFO start */
    ZV_U32 buffers_requested;   /* sum of all requests */
    ZV_U16 serial_base[ZVI_CFU_SERIALS];
    ZV_U16 port_map[ZVI_CFU_POSITIONS];
    ZV_U16 next_position;
    ZV_U16 basic_wait;
    ZV_U8 wait_table[ZVI_CFU_WAIT_ENTRIES];
    ZV_U8 priority_profiles[ZVI_CFU_PRIORITY_PROFILES][ZVI_CFU_PRIORITY_POSITIONS];
    ZVI_cfu_serial_arbiter_config serial_arbiter;
    ZVI_cfu_zmux_request zmux_request[ZVI_CFU_ZMUX_INTERFACES]; /* interface i at i - 1 */
    struct ZVI_fmu_device *fmu_request; /* NULL until the resource allocation files it */
} ZVI_cfu_tx;

typedef struct ZVI_cfu {
    ZVI_cfu_rx *rx;
    ZVI_cfu_tx *tx;
} ZVI_cfu;

/* ---- operations ---------------------------------------------------------------------------- */

/* Creates the chip's CFU record and sets up the CFU registers: both halves
   disabled, maps all ones, transmit masks and dynamic words and receive
   data-unit words cleared, the free-buffer pool laid out.
   @return ZV_ERR_RESOURCE_ALLOCATION when a record cannot be had (nothing
           stays allocated)
   @return the register window's or the buffer counts' error */
ZV_status ZVI_CfuInitialize(ZV_U32 chip, ZVI_cfu **cfu_out);
/* Frees the record, its halves and entries (driver release). NULL is a no-op. */
void ZVI_CfuRelease(ZVI_cfu *cfu);
/* Writes the default settings into the record. */
ZV_status ZVI_CfuConfig(ZVI_cfu *cfu);

/* @return ZV_ERR_RESOURCE_ALLOCATION */
ZV_status ZVI_CfuRxEntryCreate(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_rx_entry **entry_out);
ZV_status ZVI_CfuTxEntryCreate(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_tx_entry **entry_out);

/* @return ZV_ERR_CFU_DU_SIZE_ERR (receive du_size 8 or more) */
ZV_status ZVI_CfuRxEntryConfig(ZVI_cfu *cfu, ZVI_cfu_rx_entry *entry, const ZVI_cfu_rx_entry_config *config);
/* @return ZV_ERR_CFU_DU_SIZE_ERR, ZV_ERR_WRONG_CFU_PROFILE_ENTRY, ZV_ERR_WRONG_CFU_WAIT_ENTRY */
ZV_status ZVI_CfuTxEntryConfig(ZVI_cfu *cfu, ZVI_cfu_tx_entry *entry, const ZVI_cfu_tx_entry_config *config);
/* @return ZV_ERR_CFU_ENTRY_WRONG_STATE when the entry is not configured */
ZV_status ZVI_CfuRxEntryConfigGet(ZVI_cfu *cfu, const ZVI_cfu_rx_entry *entry, ZVI_cfu_rx_entry_config *config_out);
ZV_status ZVI_CfuTxEntryConfigGet(ZVI_cfu *cfu, const ZVI_cfu_tx_entry *entry, ZVI_cfu_tx_entry_config *config_out);

/* Sets the FIFO size that the entry will get.
   @return ZV_ERR_CFU_ENTRY_WRONG_STATE (already allocated and a new size)
   @return ZV_ERR_CFU_TX_BUFFERS_OVERFLOW */
ZV_status ZVI_CfuTxEntryBuffersRequest(ZVI_cfu *cfu, ZVI_cfu_tx_entry *entry, ZV_U32 buffers);
/* tx_start_th = min(8, ceil(1536 / (requested_fifo_size * 8))); 8 for a
   request of 0 buffers. */
void ZVI_CfuTxEntryTxStartThresholdGet(ZVI_cfu_tx_entry *entry);
/* The wait-table index whose wait (multiplier x basic wait) is nearest to
   wait; ties keep the lower index. */
ZV_U32 ZVI_CfuTxWaitEntryGet(const ZVI_cfu *cfu, ZV_U32 wait);

/* Binds the hardware agents of a receive agent-arbiter entry to agent block
   k = the entry's index.
   @return ZV_ERR_AA_ENTRY_WRONG_STATE, ZV_ERR_ZDRV (k or an agent beyond 31) */
ZV_status ZVI_CfuRxAaEntryAllocSet(ZVI_cfu *cfu, struct ZVI_aa *aa, struct ZVI_aa_entry *aa_entry);
/* Fills the internal-switch parts for a receive agent-arbiter entry and its
   internal-switch transmit entry.
   @return ZV_ERR_AA_ENTRY_WRONG_STATE, ZV_ERR_ZDRV (k beyond 31, a missing
           internal-switch record) */
ZV_status ZVI_CfuRxAaIntswEntryAllocSet(ZVI_cfu *cfu, ZVI_cfu_tx_entry *tx_entry, struct ZVI_aa_entry *aa_entry);

/* Hand out the entry's port and map position.
   @return ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED (no port, no position, a serial
           beyond the maps, an agent-arbiter entry without agents)
   @return ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_EXCEEDS_LIMIT (16th internal-switch port)
   @return ZV_ERR_CFU_ENTRY_WRONG_STATE, ZV_ERR_CFU_TX_BUFFERS_OVERFLOW (transmit) */
ZV_status ZVI_CfuRxEntryAlloc(ZVI_cfu *cfu, struct ZVI_aa_entry *aa_entry, ZVI_cfu_rx_entry *entry, ZV_U32 intsw);
ZV_status ZVI_CfuTxEntryAlloc(ZVI_cfu *cfu, struct ZVI_aa_entry *aa_entry, ZVI_cfu_tx_entry *entry);

/* Write one entry to the chip; full also writes its maps and clears its counters.
   @return ZV_ERR_CFU_ENTRY_WRONG_STATE (not configured, not allocated)
   @return ZV_ERR_DEV_ENET_INTSW_PORTS_GROUP_ALLOCATION,
           ZV_ERR_DEV_ENET_INTSW_DATA_UNIT_SIZE_INCOMPATIBLE (receive, internal switch) */
ZV_status ZVI_CfuRxEntryCommit(ZVI_cfu *cfu, ZVI_cfu_rx_entry *entry, ZV_U32 full);
ZV_status ZVI_CfuTxEntryCommit(ZVI_cfu *cfu, struct ZVI_aa *aa, ZVI_cfu_tx_entry *entry, ZV_U32 full);

/* Writes the whole CFU and enables both halves (receive first).
   @return ZV_ERR_CFU_BASIC_WAIT_VALUE_TOO_LOW (below 38 x agents in use + 33)
   @return ZV_ERR_CFU_BASIC_WAIT_VALUE_TOO_HIGH (1024 or more)
   @return the first failure of an entry commit */
ZV_status ZVI_CfuCommit(ZVI_cfu *cfu, struct ZVI_aa *aa);

/* The created, allocated and configured entry of a serial and PHY.
   @return ZV_ERR_CFU_ENTRY_NOT_FOUND (*entry_out = NULL) */
ZV_status ZVI_CfuRxEntryGet(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_rx_entry **entry_out);
ZV_status ZVI_CfuTxEntryGet(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_tx_entry **entry_out);

/* Buffer counts of a chip: transmit (n + 1) x 2048 with n the CFU transmit
   internal-RAM value; receive capability 36 (1-4096, else ZV_ERR_ZDRV) +
   m x 2048 with m the CFU receive internal-RAM value. */
ZV_status ZVI_HwCfuMaxRxBuffers(ZV_U32 chip, ZV_U32 *count_out);
ZV_status ZVI_HwCfuMaxTxBuffers(ZV_U32 chip, ZV_U32 *count_out);
/* @return ZV_ERR_ZDRV when the record, its receive half or the count is missing */
ZV_status ZVI_HwCfuMaxRxBuffersByRegistry(const ZVI_cfu *cfu, ZV_U32 *count_out);

/* ---- run-time controls -------------------------------------------------------------------------
 *
 * Single settings of a receive agent or a port, changed after the entries
 * exist. An agent change follows one pattern: the agent-arbiter entry's index
 * k selects agent block k; the block is changed; then hardware receive agent
 * k is written again from the block that agent_map[k] names (nothing is
 * written while hardware agent k has no block: the commit writes it later).
 * A block change stays when the register write after it fails.
 *
 * Thresholds come in receive buffers: A-D are kept in units of 32 buffers
 * (8 bits); the pause values as ZVI_cfu_rx_agents_config shows. A pause
 * threshold of -1 (0xFFFFFFFF) means "not set".
 */

struct ZV_syscmd_port_priority_params;

/* One receive agent's configuration as it is exchanged with the serial
   arbiter. Pause conversions (unsigned 32-bit divisions), written / read back:
     pause_0: 255 if -1, else ((v - 7) / 32) mod 256 / -1 if 255, else x * 32 + 7
     pause_1:   0 if -1, else (v / 32 - 1) mod 256  / -1 if 0,   else (x + 1) * 32
     pause_2: 255 if -1, else (v / 32) mod 256      / -1 if 255, else x * 32
     pause_3:   0 if -1, else (v / 32) mod 256      / -1 if 0,   else x * 32
     pause_4: 0xFFFF if -1, else (v / 8) mod 65536  / -1 if 0xFFFF, else x * 8
     pause_5:   0 if -1, else (v / 8) mod 65536     / -1 if 0,   else x * 8
   The other fields are copied. */
typedef struct ZVI_cfu_rx_agents_config {
    ZV_U32 drop_enable;
    ZV_U32 drop2_enable;
    ZV_U8 a[ZVI_CFU_PRIORITIES];
    ZV_U8 b[ZVI_CFU_PRIORITIES];
    ZV_U8 c[ZVI_CFU_PRIORITIES];
    ZV_U8 d[ZVI_CFU_PRIORITIES];
    ZV_U16 e[ZVI_CFU_PRIORITIES];
    ZV_U16 f[ZVI_CFU_PRIORITIES];
    ZV_U8 priority_value;
    ZV_U16 priority_thresholds[ZVI_CFU_PRIORITY_THRESHOLDS];
    ZV_S32 pause_0;
    ZV_S32 pause_1;
    ZV_S32 pause_2;
    ZV_S32 pause_3;
    ZV_S32 pause_4;
    ZV_S32 pause_5;
    ZV_U8 zmm;
    ZV_U8 zmm_fifo;
} ZVI_cfu_rx_agents_config;

#define ZVI_CFU_PAUSE_UNSET (-1)

/* The PCE part of a receive port, as a PCE binding passes it. */
typedef struct ZVI_cfu_rx_pce_settings {
    ZV_U32 pce_user_defined[ZVI_CFU_PCE_WORDS];
    ZV_U32 pce_mode;
    ZV_U16 parser_start;
    ZV_U16 pce_set_index;
    ZV_U8 pce_priority;
} ZVI_cfu_rx_pce_settings;

/* The user_defined bit set while the port's PCE mode is 2 or 3
   (zvi::cfu_reg::RxPort0::pce_bit). */
#define ZVI_CFU_RX_UD_PCE_BIT 18u

/* The counters of an internal-switch class: its transmit port's two
   counters, then the internal-switch agent's 34. */
typedef struct ZVI_cfu_intsw_port_statistics {
    ZVI_cfu_counter tx_port_200;
    ZVI_cfu_counter tx_port;
    ZVI_cfu_intsw_statistics intsw;
} ZVI_cfu_intsw_port_statistics;

/* Smart-drop thresholds of priority p (validated by the caller, below 8):
   mode bit 0 sets A[p] = t0 / 32 and B[p] = t1 / 32, mode bit 1 sets
   C[p] = t2 / 32 and D[p] = t3 / 32 (8 bits each).
   @return ZV_ERR_ZDRV when the entry's index is 32 or more */
ZV_status ZVI_CfuSmartDropParamsModify(const struct ZVI_aa_entry *aa_entry, ZVI_cfu *cfu, ZV_U8 priority, ZV_U8 mode,
                                       ZV_U32 t0, ZV_U32 t1, ZV_U32 t2, ZV_U32 t3);
/* Auto-pause thresholds: mode bit 0 sets pause values 3 (t0) and 2 (t1),
   mode bit 1 pause values 0 (t2) and 1 (t3); -1 leaves a threshold unset.
   @return ZV_ERR_ZDRV when the entry's index is 32 or more */
ZV_status ZVI_CfuAutoPauseParamsModify(const struct ZVI_aa_entry *aa_entry, ZVI_cfu *cfu, ZV_U8 mode, ZV_U32 t0,
                                       ZV_U32 t1, ZV_U32 t2, ZV_U32 t3);
/* The priority profile of a port's receive agent (value and seven thresholds).
   @return ZV_ERR_ZDRV when the entry's index is 32 or more */
ZV_status ZVI_CfuSetRxAgentPriority(const struct ZVI_aa_entry *aa_entry, ZVI_cfu *cfu,
                                    const struct ZV_syscmd_port_priority_params *priority_record);
/* Smart drop (thresholds A-D) of a port's receive agent on or off.
   @return ZV_ERR_ZDRV when the entry's index is 32 or more */
ZV_status ZVI_CfuSmartDropEnable(const struct ZVI_aa_entry *aa_entry, ZV_U32 enable, ZVI_cfu *cfu);
/* Rewrite the drop thresholds or the pause words of hardware agent `agent`
   from the block that the agent map names for it (nothing when none). */
ZV_status ZVI_CfuRxAgentSmartDropParamsUpdate(ZVI_cfu *cfu, ZV_U32 agent);
ZV_status ZVI_CfuRxAgentAutoPauseParamsUpdate(ZVI_cfu *cfu, ZV_U32 agent);

/* Block k = the entry's index takes the configuration (conversions above)
   and is marked in use and configured; nothing is written to the chip.
   @return ZV_ERR_ZDRV (index 32 or more) */
ZV_status ZVI_CfuRxAgentsConfig(ZVI_cfu *cfu, const struct ZVI_aa_entry *aa_entry,
                                const ZVI_cfu_rx_agents_config *config);
/* @return ZV_ERR_ZDRV (index 32 or more)
   @return ZV_ERR_AA_ENTRY_WRONG_STATE (block not configured) */
ZV_status ZVI_CfuRxAgentsConfigGet(ZVI_cfu *cfu, const struct ZVI_aa_entry *aa_entry,
                                   ZVI_cfu_rx_agents_config *config_out);
/* Writes every hardware agent of the entry's agent block.
   @return ZV_ERR_AA_ENTRY_WRONG_STATE (entry not allocated, block not
           allocated or not configured), ZV_ERR_ZDRV (index 32 or more) */
ZV_status ZVI_CfuRxAaEntryCommit(ZVI_cfu *cfu, const struct ZVI_aa_entry *aa_entry);

/* The drop priority of a receive port (pce_priority), written to the chip
   when the port is allocated.
   @return ZV_ERR_CFU_ENTRY_WRONG_STATE (not configured)
   @return ZV_ERR_CFU_DROP_PRIORITY_SET_BY_PCE (pce_mode not 0; nothing changed) */
ZV_status ZVI_CfuSetRxDropPriority(ZVI_cfu *cfu, ZVI_cfu_rx_entry *rx_entry, ZV_U8 priority);

/* PCE settings of a receive entry, host copy only. Set copies mode, parser
   start and set index and sets the user_defined PCE bit for modes 2 and 3
   (clears it for mode 0); Get gives those and pce_priority. The UD calls copy
   the four PCE words in or out.
   @return ZV_ERR_CFU_ENTRY_WRONG_STATE (not configured) */
ZV_status ZVI_CfuRxEntryPceSettingsSet(ZVI_cfu_rx_entry *rx_entry, const ZVI_cfu_rx_pce_settings *settings);
ZV_status ZVI_CfuRxEntryPceSettingsGet(const ZVI_cfu_rx_entry *rx_entry, ZVI_cfu_rx_pce_settings *settings_out);
ZV_status ZVI_CfuRxEntryPceUDSet(ZVI_cfu_rx_entry *rx_entry, const ZVI_cfu_rx_pce_settings *settings);
ZV_status ZVI_CfuRxEntryPceUDGet(const ZVI_cfu_rx_entry *rx_entry, ZV_U32 words_out[ZVI_CFU_PCE_WORDS]);
/* Rewrites a receive port after a PCE change (words 0-4, word 5 bits 23-0,
   as ZVI_CfuRegRxPortControlUpdate);
   map non-zero also writes its maps.
   @return ZV_ERR_CFU_ENTRY_WRONG_STATE (not configured, not allocated) */
ZV_status ZVI_CfuRxEntryUpdate(ZVI_cfu *cfu, ZVI_cfu_rx_entry *rx_entry, ZV_U32 map);
/* Takes the receive half's PCE out of bypass and writes the PCE register. */
ZV_status ZVI_CfuPceBypassDisable(ZVI_cfu *cfu);

/* User-defined word of a port. Before system commit the host copy only;
   after commit a set also writes the port's hardware word 0 and a get reads
   it (the host copy is then not refreshed). An entry without a port yet is
   served from its host copy.
   @return ZV_ERR_CFU_ENTRY_WRONG_STATE (not configured)
   @return ZV_ERR_ZDRV (after commit: no SA record, CFU or register half) */
ZV_status ZVI_CfuRxEntryUDGet(ZV_U32 chip, const ZVI_cfu_rx_entry *rx_entry, ZV_U32 *value_out);
ZV_status ZVI_CfuRxEntryUDSet(ZV_U32 chip, ZVI_cfu_rx_entry *rx_entry, const ZV_U32 *value);
ZV_status ZVI_CfuTxEntryUDGet(ZV_U32 chip, const ZVI_cfu_tx_entry *tx_entry, ZV_U32 *value_out);
ZV_status ZVI_CfuTxEntryUDSet(ZV_U32 chip, ZVI_cfu_tx_entry *tx_entry, const ZV_U32 *value);

/* Enable 1: drop enabled, then PHY -> port. Enable 0: PHY -> 511, drop
   disabled, the disable status word (table_base) and the port-disable
   command. table_base is the device's thread-arbiter table base.
   @return ZV_ERR_CFU_RX_PORT_DISABLE_FAILED */
ZV_status ZVI_CfuRxPortEnable(ZVI_cfu *cfu, uintptr_t rx_registers, ZVI_cfu_rx_entry *rx_entry, ZV_U32 table_base,
                              ZV_U32 enable);
/* Drains a transmit port into drain_input and switches it off:
   time-of-day input -> drain_input; with ud_change the user-defined word
   gets its drain fields (zvi::cfu_reg::TxStatic0): drain_clear 0,
   drain_mark 1, drain_input; waits for the port (and, with tgu_wait, the
   TGU) to finish; disables the port and clears its dynamic data; then
   restores the time-of-day input and the user-defined word. A failure returns at once: the chip keeps the drain
   input (the port's word is put back), the host entry keeps its own input
   and word, so a retry restores the input.
   @return ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE, the TGU's and
           the user-defined word's errors */
ZV_status ZVI_CfuTxPortGracefulDisable(ZV_U32 chip, uintptr_t tx_registers, ZVI_cfu_tx_entry *tx_entry,
                                       ZV_U32 ud_change, ZV_U32 tgu_wait, ZV_U32 tgu, ZV_U32 drain_input);

/* Statistics of an entry's port into a ZVI_cfu_port_statistics (transmit or
   receive counters); the resets clear the chip's counters and zero the host
   ones (statistics may be NULL). Always ZV_OK. */
ZV_status ZVI_CfuTxEntryStatistics(ZVI_cfu *cfu, const ZVI_cfu_tx_entry *tx_entry,
                                   ZVI_cfu_port_statistics *statistics);
ZV_status ZVI_CfuTxEntryStatisticsReset(ZVI_cfu *cfu, const ZVI_cfu_tx_entry *tx_entry,
                                        ZVI_cfu_port_statistics *statistics);
ZV_status ZVI_CfuRxEntryStatistics(ZVI_cfu *cfu, const ZVI_cfu_rx_entry *rx_entry,
                                   ZVI_cfu_port_statistics *statistics);
ZV_status ZVI_CfuRxEntryStatisticsReset(ZVI_cfu *cfu, const ZVI_cfu_rx_entry *rx_entry,
                                        ZVI_cfu_port_statistics *statistics);
/* The internal-switch counters of the receive agent that the transmit
   entry's internal-switch record names; the reset also clears the transmit
   port's counter and zeroes record (when given).
   @return ZV_ERR_CFU_ENTRY_WRONG_STATE for an entry without internal-switch
           record or receive agent */
ZV_status ZVI_CfuIntswEntryStatistics(ZVI_cfu *cfu, const ZVI_cfu_tx_entry *tx_entry,
                                      ZVI_cfu_intsw_statistics *intsw_statistics);
ZV_status ZVI_CfuIntswEntryStatisticsReset(ZVI_cfu *cfu, const ZVI_cfu_tx_entry *tx_entry,
                                           ZVI_cfu_intsw_port_statistics *record);

/* Console displays (register_window: the chip's register window). */
void ZVI_CfuHwDisplay(const ZVI_cfu *cfu, ZV_U32 level, uintptr_t register_window);
void ZVI_CfuRxDeviceDisplay(uintptr_t register_window, const ZVI_cfu_rx_entry *rx_entry, ZV_U32 level);
void ZVI_CfuTxDeviceDisplay(uintptr_t register_window, const ZVI_cfu_tx_entry *tx_entry, ZV_U32 level);
void ZVI_CfuHwRxEntryDisplay(const ZVI_cfu_rx_entry *rx_entry, ZV_U32 level, uintptr_t register_window);
void ZVI_CfuHwTxEntryDisplay(const ZVI_cfu_tx_entry *tx_entry, ZV_U32 level, uintptr_t register_window);

#ifdef __cplusplus
}
#endif

#endif
