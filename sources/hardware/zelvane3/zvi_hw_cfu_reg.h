/*
 * The CFU register block: 512 bytes of 32-bit registers at block id 1 of the
 * register window (0x6000). The transmit half is offsets 0x000-0x0FF, the
 * receive half 0x100-0x1FF; the CFU record keeps the address of each half and
 * the accessors below take the half they work on. Offsets are from the half.
 *
 * Most tables sit behind a pointer/data pair: the driver writes the entry
 * number to _PTR, reads _PTR back, then reads or writes _DATA. Every data
 * access (of any width) moves the pointer on by one entry, so a table written
 * from its start is one pointer write and a stream of data writes, and a
 * read-modify-write selects the entry again before it writes.
 *
 * Statistics counters are free-running 32-bit counts; the host mirrors them
 * into 64-bit counters (ZVI_cfu_counter).
 *
 * Invariants:
 *  1. Every access goes through zvl_access.h; fields are declared once in
 *     zvi::cfu_reg and never shifted by hand at a use.
 *  2. Accessors touch only the registers they name and return ZV_OK unless a
 *     failure is listed for them. Callers hold the registry lock.
 *  3. Waits are bounded: 1,000 x 3 us for a receive port disable,
 *     100,000 x 10 us for a transmit drain.
 */
#ifndef ZVI_HW_CFU_REG_H
#define ZVI_HW_CFU_REG_H

#include <stdint.h>

#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CFU_RX_HALF 0x100u /* receive half, from the block base */

/* ---- transmit half ---------------------------------------------------------- */

#define MAP_CFU_TX_REG_SERIAL_SEL_MODE 0x000u
#define MAP_CFU_TX_REG_SERIAL_SEL_MONITOR 0x004u
#define MAP_CFU_TX_REG_SER_MAP_PTR 0x008u          /* 128 entries, 9-bit base */
#define MAP_CFU_TX_REG_SER_MAP_DATA 0x00Cu
#define MAP_CFU_TX_REG_PORT_MAP_PTR 0x010u         /* 512 positions, 9-bit port */
#define MAP_CFU_TX_REG_PORT_MAP_DATA 0x014u
#define MAP_CFU_TX_REG_PORT_STATIC_PTR 0x018u      /* port * 4 + word */
#define MAP_CFU_TX_REG_PORT_STATIC_DATA 0x01Cu
#define MAP_CFU_TX_REG_PORT_DYNAMIC_PTR 0x020u     /* port * 2 + word */
#define MAP_CFU_TX_REG_PORT_DYNAMIC_DATA 0x024u
#define MAP_CFU_TX_REG_DATAFIFO_PTR 0x028u
#define MAP_CFU_TX_REG_DATAFIFO_DATA 0x02Cu
#define MAP_CFU_TX_REG_COMMAND_PTR 0x030u
#define MAP_CFU_TX_REG_COMMAND_DATA 0x034u
#define MAP_CFU_TX_REG_TOD_CONFIG_PTR 0x038u       /* port; 9-bit time-of-day input */
#define MAP_CFU_TX_REG_TOD_CONFIG_DATA 0x03Cu
#define MAP_CFU_TX_REG_TOD_STATES_PTR 0x040u
#define MAP_CFU_TX_REG_TOD_STATES_DATA 0x044u
#define MAP_CFU_TX_REG_WAIT_CONFIG_PTR 0x048u      /* entry 0-7; 8-bit multiplier */
#define MAP_CFU_TX_REG_WAIT_CONFIG_DATA 0x04Cu
#define MAP_CFU_TX_REG_WAIT_PROGRAMMED_SCAN_TIME 0x050u /* basic wait, 10 bits */
#define MAP_CFU_TX_REG_PRIORITY_PROF_PTR 0x054u    /* profile * 16 + position; 4 bits */
#define MAP_CFU_TX_REG_PRIORITY_PROF_DATA 0x058u
#define MAP_CFU_TX_REG_AGENT_PORTS_ENABLE_PTR 0x05Cu /* transmit agent 0-15; port-enable mask */
#define MAP_CFU_TX_REG_AGENT_PORTS_ENABLE_DATA 0x060u
#define MAP_CFU_TX_REG_PORT_STATISTICS_PTR 0x064u  /* port or port + 0x200 */
#define MAP_CFU_TX_REG_PORT_STATISTICS_DATA 0x068u
#define MAP_CFU_TX_REG_PORT_DUMMY_PROFILE 0x06Cu
#define MAP_CFU_TX_REG_RWM0 0x070u
#define MAP_CFU_TX_REG_RWM4 0x080u
#define MAP_CFU_TX_ZMUX_REQUEST 0x084u             /* 2 bits per transmit agent */
#define MAP_CFU_TX_REG_INTSW_PORT_TABLE_PTR 0x088u /* 32 words */
#define MAP_CFU_TX_REG_INTSW_PORT_TABLE_DATA 0x08Cu
#define MAP_CFU_TX_REG_INTSW_PORT_MASK_PTR 0x090u  /* 16 words */
#define MAP_CFU_TX_REG_INTSW_PORT_MASK_DATA 0x094u

/* ---- receive half (offsets from the receive half) ------------------------------ */

#define MAP_CFU_RX_REG_SERIAL_SEL_MODE 0x000u
#define MAP_CFU_RX_REG_SERIAL_SEL_MONITOR 0x004u
#define MAP_CFU_RX_REG_SER_MAP_PTR 0x008u
#define MAP_CFU_RX_REG_SER_MAP_DATA 0x00Cu
#define MAP_CFU_RX_REG_PORT_MAP_PTR 0x010u         /* data: receive port, or 511 */
#define MAP_CFU_RX_REG_PORT_MAP_DATA 0x014u
#define MAP_CFU_RX_REG_STATUS_PTR 0x018u
#define MAP_CFU_RX_REG_STATUS_DATA 0x01Cu
#define MAP_CFU_RX_REG_DATAFIFO_PTR 0x020u
#define MAP_CFU_RX_REG_DATAFIFO_DATA 0x024u
#define MAP_CFU_RX_REG_BUFLINK_PTR 0x028u          /* buffer -> next free buffer */
#define MAP_CFU_RX_REG_BUFLINK_DATA 0x02Cu
#define MAP_CFU_RX_REG_FBP_START 0x030u
#define MAP_CFU_RX_REG_FBP_END 0x034u
#define MAP_CFU_RX_REG_FBP_COUNT 0x038u
#define MAP_CFU_RX_REG_FBP_EMPTY_TH 0x03Cu         /* 13 bits */
#define MAP_CFU_RX_REG_DULINK_PTR 0x040u
#define MAP_CFU_RX_REG_DULINK_DATA 0x044u
#define MAP_CFU_RX_REG_AGENT_PRI_PTR 0x048u        /* agent * 8 + position */
#define MAP_CFU_RX_REG_AGENT_PRI_DATA 0x04Cu
#define MAP_CFU_RX_REG_AGENT_QUEUE_PTR 0x050u
#define MAP_CFU_RX_REG_AGENT_QUEUE_DATA 0x054u
#define MAP_CFU_RX_REG_PCE_Q_START 0x058u
#define MAP_CFU_RX_REG_PCE_Q_END 0x05Cu
#define MAP_CFU_RX_REG_PCE_Q_COUNT 0x060u
#define MAP_CFU_RX_REG_PCE_IF_MODE 0x064u
#define MAP_CFU_RX_REG_DROP_PRI_TH_PTR 0x068u      /* agent * 32 + selector */
#define MAP_CFU_RX_REG_DROP_PRI_TH_DATA 0x06Cu
#define MAP_CFU_RX_REG_PORT_DU_ASSEMBLY_PTR 0x070u /* port * 2 + word */
#define MAP_CFU_RX_REG_PORT_DU_ASSEMBLY_DATA 0x074u
#define MAP_CFU_RX_REG_PORT_PTR 0x078u             /* port * 8 + word */
#define MAP_CFU_RX_REG_PORT_DATA 0x07Cu
#define MAP_CFU_RX_REG_AGENT_CONFIG_PTR 0x080u     /* agent */
#define MAP_CFU_RX_REG_AGENT_CONFIG_DATA 0x084u
#define MAP_CFU_REG_RX_PCE_Q_NUMBER 0x088u
#define MAP_CFU_REG_RX_AGENT_PAUSE_INT_PTR 0x08Cu  /* agent; pause values 0-3 */
#define MAP_CFU_REG_RX_AGENT_PAUSE_INT_DATA 0x090u
#define MAP_CFU_REG_RX_AGENT_PAUSE_EXT_PTR 0x094u  /* agent; pause values 4-5 */
#define MAP_CFU_REG_RX_AGENT_PAUSE_EXT_DATA 0x098u
#define MAP_CFU_REG_RX_SER_PAUSE_CONFIG_PTR 0x09Cu /* serial / 4 */
#define MAP_CFU_REG_RX_SER_PAUSE_CONFIG_DATA 0x0A0u
#define MAP_CFU_RX_REG_PORT_DROP_STATISTICS_PTR 0x0A4u   /* port or port + 0x200 */
#define MAP_CFU_RX_REG_PORT_DROP_STATISTICS_DATA 0x0A8u
#define MAP_CFU_RX_REG_PORT_ACCEPT_STATISTICS_PTR 0x0ACu /* port or port + 0x200 */
#define MAP_CFU_RX_REG_PORT_ACCEPT_STATISTICS_DATA 0x0B0u
#define MAP_CFU_RX_REG_PORT_DROP_DISABLE_PTR_ADDR 0x0B4u  /* port / 32 */
#define MAP_CFU_RX_REG_PORT_DROP_DISABLE_DATA_ADDR 0x0B8u
#define MAP_CFU_RX_REG_PORT_DISABLE_SER_DATA_ADDR 0x0BCu
#define MAP_CFU_RX_REG_PORT_DISABLE_DPS_STATUS_ADDR 0x0C0u
#define MAP_CFU_RX_REG_PORT_DISABLE_CMD_AND_STATUS_ADDR 0x0C4u
#define MAP_CFU_REG_RX_SER_PAUSE 0x0C8u
#define MAP_CFU_RX_REG_RWM0 0x0CCu
#define MAP_CFU_RX_REG_RWM2 0x0D4u
#define MAP_CFU_RX_REG_INTSW_AGENT_PTR 0x0E0u      /* 2 * agent */
#define MAP_CFU_RX_REG_INTSW_AGENT_DATA 0x0E4u
#define MAP_CFU_RX_REG_INTSW_ENABLE 0x0E8u
#define MAP_CFU_RX_REG_INTSW_MODE 0x0ECu
#define MAP_CFU_RX_REG_INTSW_STATISTICS_A_PTR 0x0F0u
#define MAP_CFU_RX_REG_INTSW_STATISTICS_A_DATA 0x0F4u
#define MAP_CFU_RX_REG_INTSW_STATISTICS_B_PTR 0x0F8u
#define MAP_CFU_RX_REG_INTSW_STATISTICS_B_DATA 0x0FCu

/* Counter entries: port, and port + ZVI_CFU_STATISTICS_SECOND. */
#define ZVI_CFU_STATISTICS_SECOND 0x200u
/* Port-disable command: port | ..._CMD, then with ..._GO; GO reads 1 while it runs. */
#define ZVI_CFU_RX_PORT_DISABLE_CMD 0x300000u
#define ZVI_CFU_RX_PORT_DISABLE_GO 0x80000000u
#define ZVI_CFU_RX_PORT_DISABLE_DPS_STATUS 0xC2000080u /* | table base << 19 */
#define ZVI_CFU_RX_PORT_DISABLE_POLLS 1000u
#define ZVI_CFU_RX_PORT_DISABLE_DELAY_US 3u
#define ZVI_CFU_TX_DRAIN_ROUNDS 100000u
#define ZVI_CFU_TX_DRAIN_DELAY_US 10u
#define ZVI_CFU_INTSW_ENABLE_ALL 0x3FFFFFFFu
#define ZVI_CFU_INTSW_PORT_TABLE_WORDS 32u
#define ZVI_CFU_INTSW_PORT_MASK_WORDS 16u

/* ---- receive half: reg = the receive half's address ------------------------- */

ZV_status ZVI_CfuRegRxEnable(uintptr_t reg);
ZV_status ZVI_CfuRegRxDisable(uintptr_t reg);
ZV_status ZVI_CfuRegRxSerialArbiterSet(uintptr_t reg, const ZVI_cfu_serial_arbiter_config *config);
ZV_status ZVI_CfuRegRxSerialArbiterGet(uintptr_t reg, ZVI_cfu_serial_arbiter_config *config_out);
ZV_status ZVI_CfuRegRxSerialMapInit(uintptr_t reg);
/* Serial map: serial_num -> base; port map: base + phy_num -> the port, or
   511 when enable is 0. */
ZV_status ZVI_CfuRegRxPortMapSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 base, ZV_U32 enable);
ZV_status ZVI_CfuRegRxPortMapGet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 *port_out, ZV_U32 *base_out);
ZV_status ZVI_CfuRegRxPortControlSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry);
/* Words 0-4 and bits 23-0 of word 5 only. */
ZV_status ZVI_CfuRegRxPortControlUpdate(uintptr_t reg, const ZVI_cfu_rx_entry *entry);
ZV_status ZVI_CfuRegRxPortControlSetCommon(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 update);
ZV_status ZVI_CfuRegRxPortControlGet(uintptr_t reg, ZVI_cfu_rx_entry *entry_out, ZV_U32 port);
/* @return ZV_ERR_ZDRV for a NULL entry */
ZV_status ZVI_CfuRegRxPortUDSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry);
ZV_status ZVI_CfuRegRxPortUDGet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 *value_out);
ZV_status ZVI_CfuRegRxPceSet(uintptr_t reg, const ZVI_cfu_pce_settings *settings);
ZV_status ZVI_CfuRegRxPceGet(uintptr_t reg, ZVI_cfu_pce_settings *settings_out);
/* Lays out the free-buffer pool of rx->buffers buffers, linked in a ring. */
ZV_status ZVI_CfuRegRxFbpInit(const ZVI_cfu_rx *rx);
ZV_status ZVI_CfuRegRxFbpEmptyThSet(uintptr_t reg, ZV_U32 threshold);
ZV_status ZVI_CfuRegRxFbpEmptyThGet(uintptr_t reg, ZV_U32 *threshold_out);
ZV_status ZVI_CfuRegRxPortsInit(uintptr_t reg);
/* The pause word of serials first_serial .. first_serial + 3 (first_serial a
   multiple of 4): byte k is serial first_serial + k's receive agent. */
ZV_status ZVI_CfuRegRxSerialPauseInit(uintptr_t reg, ZV_U32 first_serial, const ZV_U8 bytes[4]);
ZV_status ZVI_CfuRegRxSerialPauseSet(uintptr_t reg, ZV_U32 serial, ZV_U32 agent);
ZV_status ZVI_CfuRegRxSerialPauseGet(uintptr_t reg, ZV_U32 serial, ZV_U32 *agent_out);
ZV_status ZVI_CfuRegRxAgentSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_agent *block);
ZV_status ZVI_CfuRegRxAgentGet(uintptr_t reg, ZV_U32 agent, ZVI_cfu_rx_agent *block_out);
ZV_status ZVI_CfuReqRxAgentDropThSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_drop_thresholds *thresholds);
ZV_status ZVI_CfuReqRxAgentThConfig(uintptr_t reg, ZV_U32 agent, ZV_U32 valid, ZV_U32 zmm, ZV_U32 fifo);
ZV_status ZVI_CfuReqRxAgentPriProfSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_priority_profile *profile);
ZV_status ZVI_CfuReqRxAgentAutoPauseSet(uintptr_t reg, ZV_U32 agent, const ZV_U32 pause[ZVI_CFU_PAUSE_VALUES]);
/* enable 1 clears the port's drop-disable bit, any other value sets it. */
ZV_status ZVI_CfuRegRxPortSmartDiscardEnable(uintptr_t reg, ZV_U32 port, ZV_U32 enable);
ZV_status ZVI_CfuRegRxPortDisableDpsStatusSet(uintptr_t reg, ZV_U32 table_base);
/* @return ZV_ERR_CFU_RX_PORT_DISABLE_FAILED when the command still runs
           after 1,000 reads */
ZV_status ZVI_CfuRegRxPortDisableCmdSet(uintptr_t reg, ZV_U32 port);
ZV_status ZVI_CfuRegRxStatistics(uintptr_t reg, ZV_U32 port, ZVI_cfu_port_statistics *statistics);
ZV_status ZVI_CfuRegRxStatisticsReset(uintptr_t reg, ZV_U32 port, ZVI_cfu_port_statistics *statistics);
/* The data-unit size code of the internal-switch ports into the first
   internal-switch word of the entry's agent (port mod 16). */
ZV_status ZVI_CfuAgentIntSwDURegSet(const ZVI_cfu_rx *rx, const ZVI_cfu_rx_entry *entry);
/* The two internal-switch words of the agent-arbiter entry's first agent.
   @return ZV_ERR_ZDRV when the entry has no agents or no complete
           internal-switch record */
ZV_status ZVI_CfuDynamicAgentRegSet(uintptr_t reg, const struct ZVI_aa_entry *aa_entry);
/* Agent-arbiter commit of an internal-switch entry: its words, and its
   transmit port recorded in *port_table / *port_masks (32 and 16 words,
   made on first use; the caller frees them with free()).
   @return ZV_ERR_AA_ENTRY_WRONG_STATE (not configured and allocated)
   @return ZV_ERR_NULL_PTR (tables cannot be had)
   @return ZV_ERR_ZDRV (an agent or port beyond the tables) */
ZV_status ZVI_CfuIntswRxAgentRegisterSet(ZVI_cfu *cfu, const struct ZVI_aa_entry *aa_entry, ZV_U32 **port_table,
                                         ZV_U32 **port_masks);
ZV_status ZVI_CfuRxIntswGlobalRegistersSet(const ZVI_cfu *cfu);
ZV_status ZVI_CfuIntswRxStatistics(uintptr_t reg, ZV_U32 agent, ZVI_cfu_intsw_statistics *statistics);
ZV_status ZVI_CfuIntswRxStatisticsReset(uintptr_t reg, ZV_U32 agent, ZVI_cfu_intsw_statistics *statistics);

/* ---- transmit half: reg = the transmit half's address ------------------------ */

ZV_status ZVI_CfuRegTxEnable(uintptr_t reg);
ZV_status ZVI_CfuRegTxDisable(uintptr_t reg);
ZV_status ZVI_CfuRegTxSerialArbiterSet(uintptr_t reg, const ZVI_cfu_serial_arbiter_config *config);
ZV_status ZVI_CfuRegTxSerialArbiterGet(uintptr_t reg, ZVI_cfu_serial_arbiter_config *config_out);
ZV_status ZVI_CfuRegTxSerialMapInit(uintptr_t reg);
ZV_status ZVI_CfuRegTxPortMapSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 base);
ZV_status ZVI_CfuRegTxPortMapGet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 *port_out, ZV_U32 *base_out);
ZV_status ZVI_CfuRegTxPortControlSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry);
ZV_status ZVI_CfuRegTxPortControlGet(uintptr_t reg, ZVI_cfu_tx_entry *entry_out, ZV_U32 port);
/* @return ZV_ERR_ZDRV for a NULL entry */
ZV_status ZVI_CfuRegTxPortUDSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry);
ZV_status ZVI_CfuRegTxPortUDGet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 *value_out);
ZV_status ZVI_CfuRegTxPortTodSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry);
ZV_status ZVI_CfuRegDynamicDataGet(uintptr_t reg, ZV_U32 port, ZVI_cfu_tx_dynamic_data *dynamic_out);
ZV_status ZVI_CfuRegTxPortClearDynamicData(uintptr_t reg, ZV_U32 active_requests, ZV_U32 port);
ZV_status ZVI_CfuRegTxPortActiveReqeustsInit(uintptr_t reg, const ZVI_cfu_tx_entry *entry);
/* enable 1 sets bit (port mod 32) of the agent's mask, any other value clears it. */
ZV_status ZVI_CfuRegTxPortEnable(uintptr_t reg, ZV_U32 agent, ZV_U32 port, ZV_U32 enable);
/* Ports 0 .. count - 1 of the agent enabled.
   @return ZV_ERR_ZDRV for a count above 32 (nothing written) */
ZV_status ZVI_CfuRegTxAgentEnable(uintptr_t reg, ZV_U32 agent, ZV_U32 count);
ZV_status ZVI_CfuRegTxAgentDisable(uintptr_t reg, ZV_U32 agent);
ZV_status ZVI_CfuRegTxInit(uintptr_t reg);
ZV_status ZVI_CfuRegTxPortsInit(uintptr_t reg);
ZV_status ZVI_CfuRegTxZmuxRequestMaskSet(uintptr_t reg, ZV_U32 zmux, ZV_U32 port, ZV_U32 flag);
ZV_status ZVI_CfuRegTxZmuxRequestMaskGet(uintptr_t reg, ZV_U32 *value_out);
ZV_status ZVI_CfuRegTxWaitSet(uintptr_t reg, ZV_U32 basic_wait, const ZV_U8 table[ZVI_CFU_WAIT_ENTRIES]);
ZV_status ZVI_CfuRegTxWaitGet(uintptr_t reg, ZV_U32 *basic_wait_out, ZV_U8 table_out[ZVI_CFU_WAIT_ENTRIES]);
ZV_status ZVI_CfuRegTxPriorityProfSet(uintptr_t reg,
                                      const ZV_U8 profiles[ZVI_CFU_PRIORITY_PROFILES][ZVI_CFU_PRIORITY_POSITIONS]);
ZV_status ZVI_CfuRegTxPriorityProfGet(uintptr_t reg,
                                      ZV_U8 profiles_out[ZVI_CFU_PRIORITY_PROFILES][ZVI_CFU_PRIORITY_POSITIONS]);
ZV_status ZVI_CfuRegTxStatistics(uintptr_t reg, ZV_U32 port, ZVI_cfu_port_statistics *statistics);
ZV_status ZVI_CfuRegTxStatisticsReset(uintptr_t reg, ZV_U32 port, ZVI_cfu_port_statistics *statistics);
/* Waits until the port has drained: its active requests equal
   active_requests, no data units, dynamic flags 12 and 14 clear.
   @return ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE after 100,000 rounds */
ZV_status ZVI_CfuRegTxCheckTransmittFinished(uintptr_t reg, ZV_U32 active_requests, ZV_U32 port);
/* The internal-switch port table and masks, then the receive half's
   internal-switch enable word. */
ZV_status ZVI_CfuTxIntswGlobalRegistersSet(const ZVI_cfu *cfu, const ZV_U32 *port_table, const ZV_U32 *port_masks);

#ifdef __cplusplus
}

#include <array>

#include "zvl_access.h"

namespace zvi::cfu_reg {

/* A field of word `word` of a multi-word table entry. */
struct WordField {
    unsigned word;
    zvl::Field f;
};

/* Serial-select mode register (both halves). */
constexpr zvl::Field kSelEnable{0, 0, 1};
constexpr zvl::Field kSelFlag{0, 1, 1};
constexpr zvl::Field kSelValue{0, 2, 7};
constexpr zvl::Field kSelMode{0, 9, 2};

constexpr zvl::Field kMap{0, 0, 9}; /* serial-map base, port-map port, time-of-day input */
/* UPI level bits of a port's user-defined word (receive port word 0,
   transmit static word 0). */
constexpr zvl::Field kUpiLevel{0, 20, 3};

/* Transmit port static configuration, 4 words per port. */
constexpr WordField kTxUserDefined{0, {0, 0, 32}};
constexpr WordField kTxStartTh{1, {0, 0, 4}};
constexpr WordField kTxStatsEn{1, {0, 4, 1}};
constexpr WordField kTxFifoSize{1, {0, 5, 12}};
constexpr WordField kTxFifoStartPtr{1, {0, 17, 14}};
constexpr WordField kTxRequestsLimitLow{1, {0, 31, 1}};  /* requests_limit bit 0 */
constexpr WordField kTxRequestsLimitHigh{2, {0, 0, 4}};  /* requests_limit bits 4-1 */
constexpr WordField kTxWaitEntry{2, {0, 4, 3}};
constexpr WordField kTxPriorityProfileEntry{2, {0, 7, 4}};
constexpr WordField kTxProfileId{2, {0, 11, 7}};
constexpr WordField kTxDuSize{2, {0, 18, 8}};
constexpr WordField kTxPhyLow{2, {0, 26, 6}};            /* phy_num bits 5-0 */
constexpr WordField kTxPhyHigh{3, {0, 0, 3}};            /* phy_num bits 8-6 */
constexpr WordField kTxSerialNum{3, {0, 3, 7}};
constexpr unsigned kTxStaticWords = 4;

/* Transmit port dynamic state, 2 words per port. */
constexpr WordField kDynDataUnits{0, {0, 0, 12}};
constexpr WordField kDynWritePtr{0, {0, 12, 12}};
constexpr WordField kDynState{0, {0, 24, 2}};
constexpr WordField kDynReadPtrLow{0, {0, 26, 6}};
constexpr WordField kDynReadPtrHigh{1, {0, 0, 6}};
constexpr WordField kDynActiveRequests{1, {0, 6, 5}};
constexpr WordField kDynQueueFull{1, {0, 11, 1}};
constexpr WordField kDynFlag12{1, {0, 12, 1}};
constexpr WordField kDynFlag13{1, {0, 13, 1}};
constexpr WordField kDynFlag14{1, {0, 14, 1}};
constexpr unsigned kTxDynamicWords = 2;

/* Receive port configuration, 8 words per port (7 used). */
constexpr WordField kRxUserDefined{0, {0, 0, 32}};
constexpr WordField kRxPceUd3{4, {0, 0, 24}};            /* pce_user_defined[3], low 24 bits */
constexpr WordField kRxPceSetIndexLow{4, {0, 24, 8}};    /* pce_set_index bits 7-0 */
constexpr WordField kRxPceSetIndexHigh{5, {0, 0, 2}};    /* pce_set_index bits 9-8 */
constexpr WordField kRxStatsEn{5, {0, 2, 1}};
constexpr WordField kRxAgentNum{5, {0, 3, 5}};
constexpr WordField kRxProfileId{5, {0, 8, 7}};
constexpr WordField kRxPceMode{5, {0, 15, 2}};
constexpr WordField kRxParserStart{5, {0, 17, 8}};
constexpr WordField kRxPcePriority{6, {0, 8, 3}};
constexpr unsigned kRxPortWords = 7;
constexpr unsigned kRxPortStride = 8;
constexpr zvl::Field kRxDuSize{0, 0, 3};                /* data-unit assembly word 0 */
constexpr unsigned kRxDuWords = 2;

/* Receive agent configuration word. */
constexpr zvl::Field kAgentFifo{0, 0, 6};
constexpr zvl::Field kAgentZmm{0, 8, 3};
constexpr zvl::Field kAgentDrop2Enable{0, 29, 1};
constexpr zvl::Field kAgentDropEnable{0, 30, 1};
constexpr zvl::Field kAgentValid{0, 31, 1};

/* Drop thresholds: entry agent * 32 + selector; selector groups per priority p. */
constexpr unsigned kDropStride = 32;
constexpr unsigned kDropSelBD = 0;  /* p: (D << 8) | B */
constexpr unsigned kDropSelCA = 8;  /* 8 + p: (C << 8) | A */
constexpr unsigned kDropSelF = 16;  /* 16 + p: F */
constexpr unsigned kDropSelE = 24;  /* 24 + p: E */
constexpr zvl::Field kDropLow{0, 0, 8};
constexpr zvl::Field kDropHigh{0, 8, 8};
constexpr zvl::Field kDropWide{0, 0, 16};

/* Agent priority profile: entry agent * 8 + position. */
constexpr unsigned kPriStride = 8;
constexpr zvl::Field kPriThreshold{0, 0, 11};
constexpr zvl::Field kPriValue{0, 0, 4};

/* Pause words. */
constexpr zvl::Field kPauseInt[4] = {{0, 24, 8}, {0, 16, 8}, {0, 8, 8}, {0, 0, 8}}; /* values 0-3 */
constexpr zvl::Field kPauseExt[2] = {{0, 16, 16}, {0, 0, 16}};                      /* values 4-5 */

/* Serial pause configuration: serial 4e + k in byte k (5 bits). */
constexpr zvl::Field ser_pause(unsigned k) { return {0, static_cast<uint8_t>(8 * k), 5}; }
constexpr zvl::Field ser_pause_byte(unsigned k) { return {0, static_cast<uint8_t>(8 * k), 8}; }

/* PCE interface mode. */
constexpr zvl::Field kPceBypass{0, 0, 1};
constexpr zvl::Field kPceMode{0, 1, 2};
constexpr zvl::Field kPcePreserved{0, 3, 1};

constexpr zvl::Field kFbpEmptyTh{0, 0, 13};
constexpr zvl::Field kBasicWait{0, 0, 10};
constexpr zvl::Field kWaitMultiplier{0, 0, 8};
constexpr zvl::Field kPriorityPosition{0, 0, 4};
constexpr zvl::Field zmux_agent(unsigned agent) { return {0, static_cast<uint8_t>(2 * agent), 2}; }

/* Internal-switch agent words: the first word from the agent record. */
constexpr zvl::Field kIntswDuBits{0, 0, 2};   /* record word 7; cleared by the data-unit update */
constexpr unsigned kIntswW1Shift = 20;        /* record word 1 */
constexpr unsigned kIntswW3Shift = 11;        /* record word 3 */
constexpr unsigned kIntswW6Shift = 19;        /* record word 6 */
constexpr unsigned kIntswPortShift = 2;       /* transmit port */
constexpr unsigned kIntswReferenceShift = 12; /* reference byte */
constexpr unsigned kIntswDuShift = 20;        /* data-unit size code */

/* Internal-switch mode register. */
constexpr unsigned kIntswModeCopyShift = 6;
constexpr unsigned kIntswModeFlagShift = 5;

/* Whole-entry packing, as the chip holds the words. */
std::array<ZV_U32, kTxStaticWords> pack_tx_static(const ZVI_cfu_tx_entry &e);
void unpack_tx_static(const std::array<ZV_U32, kTxStaticWords> &w, ZVI_cfu_tx_entry &e);
std::array<ZV_U32, kRxPortWords> pack_rx_port(const ZVI_cfu_rx_entry &e);
void unpack_rx_port(const std::array<ZV_U32, kRxPortWords> &w, ZVI_cfu_rx_entry &e);
ZVI_cfu_tx_dynamic_data unpack_dynamic(ZV_U32 w0, ZV_U32 w1);
/* The first internal-switch word of an agent record. */
ZV_U32 intsw_first_word(const ZVI_cfu_intsw_agent &record, ZV_U32 tx_port, ZV_U8 reference);
/* One 64-bit host mirror of a free-running counter. */
void counter_update(ZVI_cfu_counter &counter, ZV_U32 hardware);

/* The UPI level bits (22-20) of a port's user-defined word for a device
   level, given the UPI port's own level and type. Receive: level 3 on a
   port of type 1 is refused (false); level 3 sets bit 20, level 1 sets bits
   22-20 on a port of type 1 and bit 20 otherwise, any other level itself.
   Transmit: level 1 sets bits 22-20 when the port's level is 1 and bit 20
   otherwise, any other level itself. The other bits of the word are kept. */
bool rx_upi_level_word(ZV_U32 word, ZV_U32 level, ZV_U8 upi_type, ZV_U32 &out);
ZV_U32 tx_upi_level_word(ZV_U32 word, ZV_U32 level, ZV_U8 upi_level);

} // namespace zvi::cfu_reg
#endif

#endif
