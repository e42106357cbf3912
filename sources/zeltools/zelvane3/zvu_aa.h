/*
 * Serial, agent and port information: who serves what in the chip's agent
 * arbiter (AA).
 *
 * The arbiter hands the chip's 64 thread register sets (TRSs) to the serials
 * that need service. Each serial is served by an agent; 16 agents form an
 * agent group (seven groups, agents 16 g + n below 100). A group sits at one
 * of eight arbiter addresses (its priority) and there owns 16 limit classes:
 * a class's maximum TRS count (STC) and allowed-TRS mask (STL); each agent
 * points at one class through a 4-bit selector. CFU serials (UPI, Ethernet,
 * XGI) reach their agents through the CFU's serial and port mapping tables;
 * the regular serials (TDI, TGU, ZSE) carry their serial-arbiter slot in a
 * field of their own register.
 *
 * ZVU_AA reads those registers of one chip into one record. A serial code is
 * the 11-bit value the trace unit matches: 0x400 | slot for a regular
 * receive serial, 0x600 | slot for a regular transmit serial or a TGU; for a
 * CFU serial its CFU port number, bit 9 set for transmit, bit 10 (NO_CFU)
 * clear.
 *
 * Everything is read anew on each fill; the utility shell runs one command
 * at a time, and nothing else may move the CFU's table pointers while a fill
 * walks them.
 */
#ifndef ZVU_AA_H
#define ZVU_AA_H

#include <signal.h>

#include "zeltools/zelvane3/zvu_serial_map.h"
#include "zv_types.h"

#define ZVU_AA_REGULAR_SERIALS 52u
#define ZVU_AA_PORTS 512u
#define ZVU_AA_GROUPS 7u
#define ZVU_AA_AGENTS 16u
#define ZVU_AA_ENGINE_GROUPS 4u
#define ZVU_AA_AGENT_LIMIT 100u /* agents 16 g + n exist below this */

/* ZVU_AA kinds. */
#define ZVU_AA_FILL 0u         /* the whole record */
#define ZVU_AA_ZELHIVE_UTIL 1u /* the engine-group TRS counts only */
#define ZVU_AA_AGENTS_UTIL 2u  /* the agents' current TRS counts (after a fill) */

#define ZVU_SERIAL_NO_CFU 0x400u    /* a serial code's NO_CFU bit */
#define ZVU_SERIAL_TRANSMIT 0x200u  /* a CFU serial code's transmit bit */
#define ZVU_SELECTOR_TS 170u        /* name suffix ":TS": trace by timestamp */
#define ZVU_SELECTOR_NONE 255u      /* no suffix */

typedef struct ZVU_regular_serial_info {
    ZV_U32 valid; /* enabled and assigned a slot */
    ZV_U32 serial_index;
    char name[ZVU_SERIAL_NAME];
    ZV_U32 serial_code;
    ZV_U32 agent_group;
    ZV_U32 agent;
} ZVU_regular_serial_info;

typedef struct ZVU_cfu_serial_info {
    ZV_U32 enabled; /* some valid port entry belongs to this CFU row */
    ZV_U32 index;
    char name[ZVU_SERIAL_NAME];
    ZV_U32 ts_serial;
} ZVU_cfu_serial_info;

typedef struct ZVU_port_info {
    ZV_U32 valid;
    ZV_U32 cfu_row; /* the even receive or odd transmit CFU row whose serials own the port */
    ZV_U32 agent_group;
    ZV_U32 agent;
} ZVU_port_info;

typedef struct ZVU_agent_info {
    ZV_U32 enabled;      /* serves a valid serial or port, in an enabled group */
    ZV_U8 selector;      /* limit class, 0-15 */
    ZV_U8 max_trs;       /* the class's maximum TRS count */
    ZV_U8 current_trs;   /* TRSs the class holds now */
    ZV_U32 allowed_high; /* allowed TRSs 63-32 */
    ZV_U32 allowed_low;  /* allowed TRSs 31-0 */
} ZVU_agent_info;

typedef struct ZVU_agent_group_info {
    ZV_U32 enabled;
    char name[ZVU_SERIAL_NAME];
    ZVU_agent_info agents[ZVU_AA_AGENTS];
    ZV_U32 priority; /* the group's 3-bit arbiter address */
} ZVU_agent_group_info;

typedef struct ZVU_aa_info {
    ZVU_regular_serial_info regular[ZVU_AA_REGULAR_SERIALS]; /* serial index 44 + k */
    ZVU_cfu_serial_info cfu[ZVU_CFU_SERIAL_ROWS];
    ZVU_port_info rx_ports[ZVU_AA_PORTS]; /* by CFU receive port number */
    ZVU_port_info tx_ports[ZVU_AA_PORTS];
    ZVU_agent_group_info groups[ZVU_AA_GROUPS];
    ZV_U8 zh_trs[ZVU_AA_ENGINE_GROUPS]; /* ZH1-ZH4 */
} ZVU_aa_info;

/* The CFU serial walk's working record, one per CFU serial number. */
typedef struct ZVUI_serial_range {
    ZV_U8 mapped;
    ZV_U32 first; /* first port-map entry */
    ZV_U32 last;  /* last one, inclusive */
} ZVUI_serial_range;

#ifdef __cplusplus
static_assert(sizeof(ZVU_regular_serial_info) == 40 && sizeof(ZVU_cfu_serial_info) == 32 &&
                  sizeof(ZVU_port_info) == 16 && sizeof(ZVU_agent_info) == 16 && sizeof(ZVU_agent_group_info) == 284,
              "the arbiter information rows");
static_assert(sizeof(ZVU_aa_info) == 21864, "the arbiter information record");
extern "C" {
#endif

/* The number of serials of the chip type (94 on types 8 and 16, else 96). */
extern ZV_U32 zvu_serials_number;
void ZVUI_UpdateNumOfSerials(void);

/* Fills (kind 0) or refreshes (kinds 1 and 2) an arbiter information record.
   `unused` is ignored.
   @return ZV_OK
   @return ZV_ERR_NULL_PTR without a record
   @return ZV_ERR_ZELTOOLS_INVALID_PARAMETER for another kind (record
           untouched) or a chip whose register space is not mapped
   @return ZV_ERR_ZELTOOLS when the CFU tables are inconsistent (a mapped
           serial whose last entry lies before its first, or two serials
           sharing a first entry); the later parts stay unfilled */
ZV_status ZVU_AA(ZV_U32 chip, ZV_U32 unused, ZV_U32 kind, ZVU_aa_info *record);

ZV_status ZVUI_API_FillAAInfo(ZV_U32 chip, ZVU_aa_info *record);

/* The hardware serial map of the chip with the serial values of the regular
   rows filled in from their registers; NULL for an unmapped chip. */
ZVU_hw_serial_entry *ZVUI_GetSerialMapTable(ZV_U32 chip);
int ZVUI_IsSerialEnable(const ZVU_hw_serial_entry *map, ZV_U32 row);
ZV_U32 ZVUI_GenMask(ZV_U32 low, ZV_U32 high);

void ZVUI_API_FillRegularSerialInfo(ZV_U32 chip, ZVU_regular_serial_info *out, ZV_U32 serial_index);
void ZVUI_API_FillCfuSerialInfo(ZV_U32 chip, ZVU_cfu_serial_info *out, ZV_U32 row);
ZV_status ZVUI_API_FillPortRxMappingTableEntryRange(ZV_U32 chip, ZVUI_serial_range ranges[ZVU_CFU_SERIALS]);
ZV_status ZVUI_API_FillPortTxMappingTableEntryRange(ZV_U32 chip, ZVUI_serial_range ranges[ZVU_CFU_SERIALS]);
ZV_status ZVUI_API_FillRxPortInfo(ZV_U32 chip, ZVU_port_info ports[ZVU_AA_PORTS]);
ZV_status ZVUI_API_FillTxPortInfo(ZV_U32 chip, ZVU_port_info ports[ZVU_AA_PORTS]);
ZV_U8 ZVUI_API_GetAgentSTC(ZV_U32 chip, ZV_U32 agent, ZV_U32 address, ZV_U8 *selector);
ZV_U64 ZVUI_API_GetAgentSTL(ZV_U32 chip, ZV_U32 agent, ZV_U32 address);
ZV_U8 ZVUI_API_GetAgentTrsCount(ZV_U32 chip, ZV_U32 agent, ZV_U32 address);
void ZVUI_API_FillAgentGroupsInfo(ZV_U32 chip, ZVU_agent_group_info groups[ZVU_AA_GROUPS]);
void ZVUI_API_FillAgentsUtil(ZV_U32 chip, ZVU_agent_group_info groups[ZVU_AA_GROUPS]);
void ZVUI_API_FillEnabledAgents(ZVU_aa_info *record);
void ZVUI_API_FillEnabledCfuSerials(ZVU_aa_info *record);
void ZVUI_API_FillZelhiveUtil(ZV_U32 chip, ZV_U8 counts[ZVU_AA_ENGINE_GROUPS]);

/* A serial's name ("ETH1_RX", "UPI2_TX:3", "ETH4_RX:TS", "TDI9_TX") to its
   serial code. 0 when the name is known (the code stored only when the
   serial is active; otherwise the reason is printed), 2 when it is not
   (names of more than 19 characters included). */
int ZVUI_CheckSerialName(const char *name, ZV_U32 *code);

/* The serial code of CFU row `row` with selector `selector` (a PHY or an
   interface index, ZVU_SELECTOR_TS or ZVU_SELECTOR_NONE): 1 with the code
   stored, 0 with the reason printed. */
int ZVUI_HandleCfuMapTable(ZV_U32 chip, ZV_U32 row, ZV_U32 selector, ZV_U32 *code);

/* ---- the serial-arbiter commands "trsu", "trsa" and "smap" ---- */

#define ZVU_BITWISE_TEXT 256u /* room for any allowed-TRS text */

/* "trsu"'s stop flag, set by its SIGINT handler ex_program (which also gives
   SIGINT its default action back). */
extern volatile sig_atomic_t stop_util;
void ex_program(int signal);

/* The agents of `group` that serve something and share `agent`'s limit
   class, as a mask of agent numbers. */
ZV_U32 ZVUI_GetSharedAgents(ZV_U32 agent, ZV_U32 group, const ZVU_aa_info *record);

/* A 64-bit TRS mask as text: runs as "a-b", single TRSs as "a", each number
   "%2d", separated by commas (" 0- 3, 8-11 " for 0x0F0F). `text` holds
   ZVU_BITWISE_TEXT bytes. */
void ZVUI_GetBitWiseAsString(ZV_U32 high, ZV_U32 low, char *text);

/* The parts of "smap". */
void ZVUI_PrintGMRRegister(ZV_U32 chip);
void ZVUI_PrintAgentsGroupInfo(const ZVU_aa_info *record);
void ZVUI_PrintAgentsInfo(const ZVU_aa_info *record);
void ZVUI_PrintRegularSerialInfo(const ZVU_aa_info *record);
void ZVUI_PrintCFUSerialInfo(const ZVU_aa_info *record);

#ifdef __cplusplus
}
#endif

#endif
