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
 * The registers, the pointer/data tables and the words of their entries are
 * declared once, with their fields, in zvi::cfu_reg below.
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

/* ---- transmit half (offsets from the transmit half) ---------------------------- */

#define MAP_CFU_TX_REG_SERIAL_SEL_MODE 0x000u
#define MAP_CFU_TX_REG_SERIAL_SEL_MONITOR 0x004u
#define MAP_CFU_TX_REG_SER_MAP_PTR 0x008u
#define MAP_CFU_TX_REG_SER_MAP_DATA 0x00Cu
#define MAP_CFU_TX_REG_PORT_MAP_PTR 0x010u
#define MAP_CFU_TX_REG_PORT_MAP_DATA 0x014u
#define MAP_CFU_TX_REG_PORT_STATIC_PTR 0x018u
#define MAP_CFU_TX_REG_PORT_STATIC_DATA 0x01Cu
#define MAP_CFU_TX_REG_PORT_DYNAMIC_PTR 0x020u
#define MAP_CFU_TX_REG_PORT_DYNAMIC_DATA 0x024u
#define MAP_CFU_TX_REG_DATAFIFO_PTR 0x028u
#define MAP_CFU_TX_REG_DATAFIFO_DATA 0x02Cu
#define MAP_CFU_TX_REG_COMMAND_PTR 0x030u
#define MAP_CFU_TX_REG_COMMAND_DATA 0x034u
#define MAP_CFU_TX_REG_TOD_CONFIG_PTR 0x038u
#define MAP_CFU_TX_REG_TOD_CONFIG_DATA 0x03Cu
#define MAP_CFU_TX_REG_TOD_STATES_PTR 0x040u
#define MAP_CFU_TX_REG_TOD_STATES_DATA 0x044u
#define MAP_CFU_TX_REG_WAIT_CONFIG_PTR 0x048u
#define MAP_CFU_TX_REG_WAIT_CONFIG_DATA 0x04Cu
#define MAP_CFU_TX_REG_WAIT_PROGRAMMED_SCAN_TIME 0x050u
#define MAP_CFU_TX_REG_PRIORITY_PROF_PTR 0x054u
#define MAP_CFU_TX_REG_PRIORITY_PROF_DATA 0x058u
#define MAP_CFU_TX_REG_AGENT_PORTS_ENABLE_PTR 0x05Cu
#define MAP_CFU_TX_REG_AGENT_PORTS_ENABLE_DATA 0x060u
#define MAP_CFU_TX_REG_PORT_STATISTICS_PTR 0x064u
#define MAP_CFU_TX_REG_PORT_STATISTICS_DATA 0x068u
#define MAP_CFU_TX_REG_PORT_DUMMY_PROFILE 0x06Cu
#define MAP_CFU_TX_REG_RWM0 0x070u
#define MAP_CFU_TX_REG_RWM4 0x080u
#define MAP_CFU_TX_ZMUX_REQUEST 0x084u
#define MAP_CFU_TX_REG_INTSW_PORT_TABLE_PTR 0x088u
#define MAP_CFU_TX_REG_INTSW_PORT_TABLE_DATA 0x08Cu
#define MAP_CFU_TX_REG_INTSW_PORT_MASK_PTR 0x090u
#define MAP_CFU_TX_REG_INTSW_PORT_MASK_DATA 0x094u

/* ---- receive half (offsets from the receive half) ------------------------------ */

#define MAP_CFU_RX_REG_SERIAL_SEL_MODE 0x000u
#define MAP_CFU_RX_REG_SERIAL_SEL_MONITOR 0x004u
#define MAP_CFU_RX_REG_SER_MAP_PTR 0x008u
#define MAP_CFU_RX_REG_SER_MAP_DATA 0x00Cu
#define MAP_CFU_RX_REG_PORT_MAP_PTR 0x010u
#define MAP_CFU_RX_REG_PORT_MAP_DATA 0x014u
#define MAP_CFU_RX_REG_STATUS_PTR 0x018u
#define MAP_CFU_RX_REG_STATUS_DATA 0x01Cu
#define MAP_CFU_RX_REG_DATAFIFO_PTR 0x020u
#define MAP_CFU_RX_REG_DATAFIFO_DATA 0x024u
#define MAP_CFU_RX_REG_BUFLINK_PTR 0x028u
#define MAP_CFU_RX_REG_BUFLINK_DATA 0x02Cu
#define MAP_CFU_RX_REG_FBP_START 0x030u
#define MAP_CFU_RX_REG_FBP_END 0x034u
#define MAP_CFU_RX_REG_FBP_COUNT 0x038u
#define MAP_CFU_RX_REG_FBP_EMPTY_TH 0x03Cu
#define MAP_CFU_RX_REG_DULINK_PTR 0x040u
#define MAP_CFU_RX_REG_DULINK_DATA 0x044u
#define MAP_CFU_RX_REG_AGENT_PRI_PTR 0x048u
#define MAP_CFU_RX_REG_AGENT_PRI_DATA 0x04Cu
#define MAP_CFU_RX_REG_AGENT_QUEUE_PTR 0x050u
#define MAP_CFU_RX_REG_AGENT_QUEUE_DATA 0x054u
#define MAP_CFU_RX_REG_PCE_Q_START 0x058u
#define MAP_CFU_RX_REG_PCE_Q_END 0x05Cu
#define MAP_CFU_RX_REG_PCE_Q_COUNT 0x060u
#define MAP_CFU_RX_REG_PCE_IF_MODE 0x064u
#define MAP_CFU_RX_REG_DROP_PRI_TH_PTR 0x068u
#define MAP_CFU_RX_REG_DROP_PRI_TH_DATA 0x06Cu
#define MAP_CFU_RX_REG_PORT_DU_ASSEMBLY_PTR 0x070u
#define MAP_CFU_RX_REG_PORT_DU_ASSEMBLY_DATA 0x074u
#define MAP_CFU_RX_REG_PORT_PTR 0x078u
#define MAP_CFU_RX_REG_PORT_DATA 0x07Cu
#define MAP_CFU_RX_REG_AGENT_CONFIG_PTR 0x080u
#define MAP_CFU_RX_REG_AGENT_CONFIG_DATA 0x084u
#define MAP_CFU_REG_RX_PCE_Q_NUMBER 0x088u
#define MAP_CFU_REG_RX_AGENT_PAUSE_INT_PTR 0x08Cu
#define MAP_CFU_REG_RX_AGENT_PAUSE_INT_DATA 0x090u
#define MAP_CFU_REG_RX_AGENT_PAUSE_EXT_PTR 0x094u
#define MAP_CFU_REG_RX_AGENT_PAUSE_EXT_DATA 0x098u
#define MAP_CFU_REG_RX_SER_PAUSE_CONFIG_PTR 0x09Cu
#define MAP_CFU_REG_RX_SER_PAUSE_CONFIG_DATA 0x0A0u
#define MAP_CFU_RX_REG_PORT_DROP_STATISTICS_PTR 0x0A4u
#define MAP_CFU_RX_REG_PORT_DROP_STATISTICS_DATA 0x0A8u
#define MAP_CFU_RX_REG_PORT_ACCEPT_STATISTICS_PTR 0x0ACu
#define MAP_CFU_RX_REG_PORT_ACCEPT_STATISTICS_DATA 0x0B0u
#define MAP_CFU_RX_REG_PORT_DROP_DISABLE_PTR_ADDR 0x0B4u
#define MAP_CFU_RX_REG_PORT_DROP_DISABLE_DATA_ADDR 0x0B8u
#define MAP_CFU_RX_REG_PORT_DISABLE_SER_DATA_ADDR 0x0BCu
#define MAP_CFU_RX_REG_PORT_DISABLE_DPS_STATUS_ADDR 0x0C0u
#define MAP_CFU_RX_REG_PORT_DISABLE_CMD_AND_STATUS_ADDR 0x0C4u
#define MAP_CFU_REG_RX_SER_PAUSE 0x0C8u
#define MAP_CFU_RX_REG_RWM0 0x0CCu
#define MAP_CFU_RX_REG_RWM2 0x0D4u
#define MAP_CFU_RX_REG_INTSW_AGENT_PTR 0x0E0u
#define MAP_CFU_RX_REG_INTSW_AGENT_DATA 0x0E4u
#define MAP_CFU_RX_REG_INTSW_ENABLE 0x0E8u
#define MAP_CFU_RX_REG_INTSW_MODE 0x0ECu
#define MAP_CFU_RX_REG_INTSW_STATISTICS_A_PTR 0x0F0u
#define MAP_CFU_RX_REG_INTSW_STATISTICS_A_DATA 0x0F4u
#define MAP_CFU_RX_REG_INTSW_STATISTICS_B_PTR 0x0F8u
#define MAP_CFU_RX_REG_INTSW_STATISTICS_B_DATA 0x0FCu

/* Counter entries: port, and port + ZVI_CFU_STATISTICS_SECOND. */
#define ZVI_CFU_STATISTICS_SECOND 0x200u
#define ZVI_CFU_RX_PORT_DISABLE_DPS_STATUS 0xC2000080u /* fixed bits of the port-disable DPS status */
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
ZVI_cfu_serial_arbiter_config ZVI_CfuRegRxSerialArbiterGet(uintptr_t reg);
ZV_status ZVI_CfuRegRxSerialMapInit(uintptr_t reg);
/* Serial map: serial_num -> base; port map: base + phy_num -> the port, or
   511 when enable is 0. */
ZV_status ZVI_CfuRegRxPortMapSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 base, ZV_U32 enable);
void ZVI_CfuRegRxPortMapGet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 *port_out, ZV_U32 *base_out);
ZV_status ZVI_CfuRegRxPortControlSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry);
/* Words 0-4 and bits 23-0 of word 5 only. */
ZV_status ZVI_CfuRegRxPortControlUpdate(uintptr_t reg, const ZVI_cfu_rx_entry *entry);
ZV_status ZVI_CfuRegRxPortControlSetCommon(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 update);
void ZVI_CfuRegRxPortControlGet(uintptr_t reg, ZVI_cfu_rx_entry *entry_out, ZV_U32 port);
/* @return ZV_ERR_ZDRV for a NULL entry */
ZV_status ZVI_CfuRegRxPortUDSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry);
ZV_status ZVI_CfuRegRxPortUDGet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 *value_out);
ZV_status ZVI_CfuRegRxPceSet(uintptr_t reg, const ZVI_cfu_pce_settings *settings);
ZVI_cfu_pce_settings ZVI_CfuRegRxPceGet(uintptr_t reg);
/* Lays out the free-buffer pool of rx->buffers buffers, linked in a ring. */
ZV_status ZVI_CfuRegRxFbpInit(const ZVI_cfu_rx *rx);
ZV_status ZVI_CfuRegRxFbpEmptyThSet(uintptr_t reg, ZV_U32 threshold);
ZV_U32 ZVI_CfuRegRxFbpEmptyThGet(uintptr_t reg);
ZV_status ZVI_CfuRegRxPortsInit(uintptr_t reg);
/* The pause word of serials first_serial .. first_serial + 3 (first_serial a
   multiple of 4): byte k is serial first_serial + k's receive agent. */
ZV_status ZVI_CfuRegRxSerialPauseInit(uintptr_t reg, ZV_U32 first_serial, const ZV_U8 bytes[4]);
ZV_status ZVI_CfuRegRxSerialPauseSet(uintptr_t reg, ZV_U32 serial, ZV_U32 agent);
ZV_U32 ZVI_CfuRegRxSerialPauseGet(uintptr_t reg, ZV_U32 serial);
ZV_status ZVI_CfuRegRxAgentSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_agent *block);
ZVI_cfu_rx_agent ZVI_CfuRegRxAgentGet(uintptr_t reg, ZV_U32 agent);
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
ZVI_cfu_serial_arbiter_config ZVI_CfuRegTxSerialArbiterGet(uintptr_t reg);
ZV_status ZVI_CfuRegTxSerialMapInit(uintptr_t reg);
ZV_status ZVI_CfuRegTxPortMapSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 base);
void ZVI_CfuRegTxPortMapGet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 *port_out, ZV_U32 *base_out);
ZV_status ZVI_CfuRegTxPortControlSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry);
void ZVI_CfuRegTxPortControlGet(uintptr_t reg, ZVI_cfu_tx_entry *entry_out, ZV_U32 port);
/* @return ZV_ERR_ZDRV for a NULL entry */
ZV_status ZVI_CfuRegTxPortUDSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry);
ZV_status ZVI_CfuRegTxPortUDGet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 *value_out);
ZV_status ZVI_CfuRegTxPortTodSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry);
ZVI_cfu_tx_dynamic_data ZVI_CfuRegDynamicDataGet(uintptr_t reg, ZV_U32 port);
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
ZV_U32 ZVI_CfuRegTxZmuxRequestMaskGet(uintptr_t reg);
ZV_status ZVI_CfuRegTxWaitSet(uintptr_t reg, ZV_U32 basic_wait, const ZV_U8 table[ZVI_CFU_WAIT_ENTRIES]);
void ZVI_CfuRegTxWaitGet(uintptr_t reg, ZV_U32 *basic_wait_out, ZV_U8 table_out[ZVI_CFU_WAIT_ENTRIES]);
ZV_status ZVI_CfuRegTxPriorityProfSet(uintptr_t reg,
                                      const ZV_U8 profiles[ZVI_CFU_PRIORITY_PROFILES][ZVI_CFU_PRIORITY_POSITIONS]);
void ZVI_CfuRegTxPriorityProfGet(uintptr_t reg,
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

/* ---- UPI level bits of a device's CFU ports ---------------------------------- */

struct ZVI_device_record;

/* Bits 22-20 of word 0 of the device's receive port, on the chip (the host
   copy of user_defined stays): level 3 gives 1, level 1 gives 7 when the
   type of the device's UPI port is 1 and 1 otherwise, any other level
   itself (rx_upi_level_word below).
   @return ZV_ERR_UNSUPPORTED for level 3 on a port of type 1 (nothing written)
   @return ZV_ERR_SA_UNINITIALIZED (no SA record or CFU), ZV_ERR_DEVICE (no
           receive entry), and the port query's errors (ZV_ERR_PORT, ZV_ERR_ZDRV) */
ZV_status ZVI_Status2RxPerPhyBitSet(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 level);
/* The same on static word 0 of the device's transmit port: level 1 gives 7
   when the level of the device's UPI port is 1 and 1 otherwise (the port is
   asked for level 1 only), any other level itself. */
ZV_status ZVI_Status2TxPerPhyBitSet(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 level);

#ifdef __cplusplus
}

#include <array>

#include "zvl_access.h"

namespace zvi::cfu_reg {

/*
 * Registers are declared with their offset from their half. A table behind a
 * pointer/data pair is a Table; the words of its entries (all read and
 * written) are declared as words of a record, word w of an entry at offset
 * 4 w, and packed into a host image of the entry that the pair then streams.
 */

/* A pointer/data pair of one half. */
struct Table {
    ZV_U32 ptr;  /* entry number written, then read back */
    ZV_U32 data; /* every access moves the pointer on by one entry */
};

/* ---- both halves ------------------------------------------------------------------ */

struct SerialSelMode : zvl::Reg<SerialSelMode, MAP_CFU_TX_REG_SERIAL_SEL_MODE> { /* serial-select mode (RW) */
    static constexpr Field enable{0, 1}; /* the half runs */
    static constexpr Field flag{1, 1};
    static constexpr Field value{2, 7};
    static constexpr Field mode{9, 2}; /* selection mode */
};
static_assert(SerialSelMode::offset == MAP_CFU_RX_REG_SERIAL_SEL_MODE);
static_assert(SerialSelMode::pack(SerialSelMode::mode(1), SerialSelMode::value(63), SerialSelMode::flag(0)) == 0x2FCu);

/* ---- transmit half, in layout order ----------------------------------------------- */

/* Serial map: entry serial (128); MapEntry: the serial's base position. */
constexpr Table kTxSerMap{MAP_CFU_TX_REG_SER_MAP_PTR, MAP_CFU_TX_REG_SER_MAP_DATA};
/* Port map: entry position (512); MapEntry: the transmit port. */
constexpr Table kTxPortMap{MAP_CFU_TX_REG_PORT_MAP_PTR, MAP_CFU_TX_REG_PORT_MAP_DATA};
/* Port static configuration: entry 4 port + w; TxStatic0-3. */
constexpr Table kTxStatic{MAP_CFU_TX_REG_PORT_STATIC_PTR, MAP_CFU_TX_REG_PORT_STATIC_DATA};
/* Port dynamic state: entry 2 port + w; TxDynamic0-1. */
constexpr Table kTxDynamic{MAP_CFU_TX_REG_PORT_DYNAMIC_PTR, MAP_CFU_TX_REG_PORT_DYNAMIC_DATA};
/* Time of day: entry port; MapEntry: the port's time-of-day input. */
constexpr Table kTxTod{MAP_CFU_TX_REG_TOD_CONFIG_PTR, MAP_CFU_TX_REG_TOD_CONFIG_DATA};
/* Wait table: entry 0-7; WaitEntry. */
constexpr Table kTxWait{MAP_CFU_TX_REG_WAIT_CONFIG_PTR, MAP_CFU_TX_REG_WAIT_CONFIG_DATA};

struct TxWaitScanTime : zvl::Reg<TxWaitScanTime, MAP_CFU_TX_REG_WAIT_PROGRAMMED_SCAN_TIME> { /* (RW) */
    static constexpr Field basic_wait{0, 10};
};
static_assert(TxWaitScanTime::basic_wait.get(0xFFFFFC00u | ZVI_CFU_DEFAULT_BASIC_WAIT) == 641u);

/* Priority profiles: entry 16 profile + position; PriorityEntry. */
constexpr Table kTxPriority{MAP_CFU_TX_REG_PRIORITY_PROF_PTR, MAP_CFU_TX_REG_PRIORITY_PROF_DATA};
/* Port enables: entry agent (16); PortBits: the agent's ports 32 a + k enabled. */
constexpr Table kTxAgentPorts{MAP_CFU_TX_REG_AGENT_PORTS_ENABLE_PTR, MAP_CFU_TX_REG_AGENT_PORTS_ENABLE_DATA};
/* Statistics: entry port or port + 0x200; a free-running count. */
constexpr Table kTxStatistics{MAP_CFU_TX_REG_PORT_STATISTICS_PTR, MAP_CFU_TX_REG_PORT_STATISTICS_DATA};

struct TxZmuxRequest : zvl::Reg<TxZmuxRequest, MAP_CFU_TX_ZMUX_REQUEST> { /* ZMUX request mask (RW) */
    static constexpr Fields agent{0, 2, ZVI_CFU_TX_AGENTS, 2}; /* [a] ZMUX interface - 1 that agent a serves */
};
static_assert(TxZmuxRequest::put(0xFFFFFFFFu, TxZmuxRequest::agent[2](1)) == 0xFFFFFFDFu);

/* Internal-switch port table (32 words) and port masks (16 words of PortBits). */
constexpr Table kTxIntswPorts{MAP_CFU_TX_REG_INTSW_PORT_TABLE_PTR, MAP_CFU_TX_REG_INTSW_PORT_TABLE_DATA};
constexpr Table kTxIntswMasks{MAP_CFU_TX_REG_INTSW_PORT_MASK_PTR, MAP_CFU_TX_REG_INTSW_PORT_MASK_DATA};

/* ---- receive half, in layout order ------------------------------------------------ */

/* Serial map: entry serial (128); MapEntry: the serial's base position. */
constexpr Table kRxSerMap{MAP_CFU_RX_REG_SER_MAP_PTR, MAP_CFU_RX_REG_SER_MAP_DATA};
/* Port map: entry position (512); MapEntry: the receive port, or none. */
constexpr Table kRxPortMap{MAP_CFU_RX_REG_PORT_MAP_PTR, MAP_CFU_RX_REG_PORT_MAP_DATA};
/* Free-buffer links: entry buffer; the next free buffer. */
constexpr Table kRxBufLink{MAP_CFU_RX_REG_BUFLINK_PTR, MAP_CFU_RX_REG_BUFLINK_DATA};

struct RxFbpStart : zvl::Reg<RxFbpStart, MAP_CFU_RX_REG_FBP_START> {}; /* first free buffer (RW) */
struct RxFbpEnd : zvl::Reg<RxFbpEnd, MAP_CFU_RX_REG_FBP_END> {};       /* last free buffer (RW) */
struct RxFbpCount : zvl::Reg<RxFbpCount, MAP_CFU_RX_REG_FBP_COUNT> {}; /* free buffers (RW) */
struct RxFbpEmptyTh : zvl::Reg<RxFbpEmptyTh, MAP_CFU_RX_REG_FBP_EMPTY_TH> { /* (RW) */
    static constexpr Field threshold{0, 13};                                /* free-buffer-pool empty threshold */
};
static_assert(RxFbpEmptyTh::threshold.get(0xFFFFFFFFu) == 0x1FFFu);

/* Agent priority profile: entry 8 agent + position; PriEntry. */
constexpr Table kRxAgentPri{MAP_CFU_RX_REG_AGENT_PRI_PTR, MAP_CFU_RX_REG_AGENT_PRI_DATA};

/* Bits other than the three fields are written 0. */
struct RxPceIfMode : zvl::Reg<RxPceIfMode, MAP_CFU_RX_REG_PCE_IF_MODE> { /* PCE interface mode (RW) */
    static constexpr Field bypass{0, 1};
    static constexpr Field mode{1, 2};
    static constexpr Field preserved{3, 1}; /* kept as it reads */
};
static_assert(RxPceIfMode::pack(RxPceIfMode::preserved(1), RxPceIfMode::mode(3), RxPceIfMode::bypass(1)) == 0xFu);

/* Drop thresholds: entry 32 agent + selector; DropEntry. */
constexpr Table kRxDropTh{MAP_CFU_RX_REG_DROP_PRI_TH_PTR, MAP_CFU_RX_REG_DROP_PRI_TH_DATA};
/* Data-unit assembly: entry 2 port + w; RxDu0. */
constexpr Table kRxDuAssembly{MAP_CFU_RX_REG_PORT_DU_ASSEMBLY_PTR, MAP_CFU_RX_REG_PORT_DU_ASSEMBLY_DATA};
/* Port configuration: entry 8 port + w; RxPort0-6. */
constexpr Table kRxPort{MAP_CFU_RX_REG_PORT_PTR, MAP_CFU_RX_REG_PORT_DATA};
/* Agent configuration: entry agent (32); AgentConfig. */
constexpr Table kRxAgentConfig{MAP_CFU_RX_REG_AGENT_CONFIG_PTR, MAP_CFU_RX_REG_AGENT_CONFIG_DATA};
/* Pause thresholds: entry agent; PauseInt and PauseExt. */
constexpr Table kRxPauseInt{MAP_CFU_REG_RX_AGENT_PAUSE_INT_PTR, MAP_CFU_REG_RX_AGENT_PAUSE_INT_DATA};
constexpr Table kRxPauseExt{MAP_CFU_REG_RX_AGENT_PAUSE_EXT_PTR, MAP_CFU_REG_RX_AGENT_PAUSE_EXT_DATA};
/* Serial pause: entry serial / 4; SerPause. */
constexpr Table kRxSerPause{MAP_CFU_REG_RX_SER_PAUSE_CONFIG_PTR, MAP_CFU_REG_RX_SER_PAUSE_CONFIG_DATA};
/* Statistics: entry port or port + 0x200; a free-running count. */
constexpr Table kRxDropStatistics{MAP_CFU_RX_REG_PORT_DROP_STATISTICS_PTR,
                                  MAP_CFU_RX_REG_PORT_DROP_STATISTICS_DATA};
constexpr Table kRxAcceptStatistics{MAP_CFU_RX_REG_PORT_ACCEPT_STATISTICS_PTR,
                                    MAP_CFU_RX_REG_PORT_ACCEPT_STATISTICS_DATA};
/* Drop disable: entry port / 32; PortBits: drop (smart discard) off for the port. */
constexpr Table kRxDropDisable{MAP_CFU_RX_REG_PORT_DROP_DISABLE_PTR_ADDR,
                               MAP_CFU_RX_REG_PORT_DROP_DISABLE_DATA_ADDR};

/* Written before a port is disabled: the fixed bits with the device's
   thread-arbiter table base ORed in. */
struct RxDpsStatus : zvl::Reg<RxDpsStatus, MAP_CFU_RX_REG_PORT_DISABLE_DPS_STATUS_ADDR, zvl::WO> { /* (WO) */
    static constexpr Field table_base{19, 13};
};
static_assert((RxDpsStatus::pack(RxDpsStatus::table_base(5)) | ZVI_CFU_RX_PORT_DISABLE_DPS_STATUS) == 0xC2280080u);

/* Written with the port and the command, then again with go; go reads 1 while
   the command runs. */
struct RxPortDisableCmd : zvl::Reg<RxPortDisableCmd, MAP_CFU_RX_REG_PORT_DISABLE_CMD_AND_STATUS_ADDR> { /* (RW) */
    static constexpr Field port{0, 9};
    static constexpr Field command{20, 2}; /* kDisablePort */
    static constexpr Field go{31, 1};      /* the command runs */
};
constexpr ZV_U32 kDisablePort = 3;
static_assert(RxPortDisableCmd::pack(RxPortDisableCmd::port(0x123), RxPortDisableCmd::command(kDisablePort),
                                     RxPortDisableCmd::go(1)) == 0x80300123u);

/* Internal-switch agents: entry 2 agent + w; IntswAgent0-1. */
constexpr Table kRxIntswAgent{MAP_CFU_RX_REG_INTSW_AGENT_PTR, MAP_CFU_RX_REG_INTSW_AGENT_DATA};
struct RxIntswEnable : zvl::Reg<RxIntswEnable, MAP_CFU_RX_REG_INTSW_ENABLE> {}; /* internal-switch enable (RW) */
struct RxIntswMode : zvl::Reg<RxIntswMode, MAP_CFU_RX_REG_INTSW_MODE> {         /* internal-switch mode (RW) */
    static constexpr Field group{0, 5}; /* port group of the internal-switch ports */
    static constexpr Field flag{5, 1};
    static constexpr Field group_copy{6, 5}; /* the same port group */
};
static_assert(RxIntswMode::pack(RxIntswMode::group_copy(1), RxIntswMode::flag(1), RxIntswMode::group(1)) == 0x61u);
/* Internal-switch statistics: entry 8 agent + class, that + 0x100 (A), + 0x200
   (B), and agent + 0x100, + 0x300 (B); free-running counts. */
constexpr Table kRxIntswA{MAP_CFU_RX_REG_INTSW_STATISTICS_A_PTR, MAP_CFU_RX_REG_INTSW_STATISTICS_A_DATA};
constexpr Table kRxIntswB{MAP_CFU_RX_REG_INTSW_STATISTICS_B_PTR, MAP_CFU_RX_REG_INTSW_STATISTICS_B_DATA};

/* ---- words of table entries ---------------------------------------------------------- */

/* Serial map (base position), port map (CFU port), time-of-day (input). */
struct MapEntry : zvl::Reg<MapEntry, 0x0> {
    static constexpr Field value{0, 9};
};
static_assert(MapEntry::value.get(0xFFFFFFFFu) == ZVI_CFU_RX_PORT_NONE);

/* Transmit port static configuration, 4 words per port. */
struct TxStatic0 : zvl::Reg<TxStatic0, 0x0> {
    static constexpr Field user_defined{0, 32};
    static constexpr Field drain_mark{16, 1};   /* set while the port drains */
    static constexpr Field drain_clear{17, 1};  /* cleared while the port drains */
    static constexpr Field upi_level{20, 3};    /* the device's UPI level */
    static constexpr Field drain_input{20, 12}; /* the time-of-day input while the port drains */
};
static_assert(TxStatic0::put(0xFFFFFFFFu, TxStatic0::drain_input(0x123), TxStatic0::drain_mark(1),
                             TxStatic0::drain_clear(0)) == 0x123DFFFFu);
struct TxStatic1 : zvl::Reg<TxStatic1, 0x4> {
    static constexpr Field tx_start_th{0, 4};
    static constexpr Field tx_stats_en{4, 1};
    static constexpr Field fifo_size{5, 12};       /* buffers */
    static constexpr Field fifo_start_ptr{17, 14}; /* first buffer */
    static constexpr Field requests_limit_0{31, 1};
};
static_assert(TxStatic1::pack(TxStatic1::tx_start_th(5), TxStatic1::tx_stats_en(1), TxStatic1::fifo_size(0xABC),
                              TxStatic1::fifo_start_ptr(0x2345), TxStatic1::requests_limit_0(1)) == 0xC68B5795u);
struct TxStatic2 : zvl::Reg<TxStatic2, 0x8> {
    static constexpr Field requests_limit_4_1{0, 4};
    static constexpr Field wait_entry{4, 3};
    static constexpr Field priority_profile_entry{7, 4};
    static constexpr Field profile_id{11, 7};
    static constexpr Field du_size{18, 8};
    static constexpr Field phy_num_5_0{26, 6};
};
static_assert(TxStatic2::pack(TxStatic2::requests_limit_4_1(8), TxStatic2::wait_entry(6),
                              TxStatic2::priority_profile_entry(13), TxStatic2::profile_id(0x5A),
                              TxStatic2::du_size(0xC3), TxStatic2::phy_num_5_0(5)) == 0x170ED6E8u);
struct TxStatic3 : zvl::Reg<TxStatic3, 0xC> {
    static constexpr Field phy_num_8_6{0, 3};
    static constexpr Field serial_num{3, 7};
};
static_assert(TxStatic3::pack(TxStatic3::phy_num_8_6(7), TxStatic3::serial_num(0x55)) == 0x2AFu);
inline constexpr zvl::Split kTxRequestsLimit{TxStatic1::requests_limit_0, TxStatic2::requests_limit_4_1}; /* 5 bits */
inline constexpr zvl::Split kTxPhyNum{TxStatic2::phy_num_5_0, TxStatic3::phy_num_8_6};                   /* 9 bits */
static_assert(kTxRequestsLimit.get(std::array<ZV_U32, 4>{0, 0x80000000u, 0x8u, 0}) == 0x11u);
static_assert(kTxPhyNum.get(std::array<ZV_U32, 4>{0, 0, 0x14000000u, 0x7u}) == 0x1C5u);
constexpr unsigned kTxStaticWords = 4;

/* Transmit port dynamic state, 2 words per port. */
struct TxDynamic0 : zvl::Reg<TxDynamic0, 0x0> {
    static constexpr Field data_units{0, 12}; /* data units in the port */
    static constexpr Field write_ptr{12, 12};
    static constexpr Field state{24, 2};
    static constexpr Field read_ptr_5_0{26, 6};
};
static_assert(TxDynamic0::pack(TxDynamic0::data_units(0x123), TxDynamic0::write_ptr(0x456), TxDynamic0::state(2),
                               TxDynamic0::read_ptr_5_0(0x3C)) == 0xF2456123u);
struct TxDynamic1 : zvl::Reg<TxDynamic1, 0x4> {
    static constexpr Field read_ptr_11_6{0, 6};
    static constexpr Field active_requests{6, 5};
    static constexpr Field queue_full{11, 1};
    static constexpr Field flag12{12, 1}; /* must be clear once drained */
    static constexpr Field flag13{13, 1};
    static constexpr Field flag14{14, 1}; /* must be clear once drained */
};
static_assert(TxDynamic1::pack(TxDynamic1::read_ptr_11_6(0x2A), TxDynamic1::active_requests(0x15),
                               TxDynamic1::queue_full(1), TxDynamic1::flag12(1), TxDynamic1::flag14(1)) == 0x5D6Au);
inline constexpr zvl::Split kTxReadPtr{TxDynamic0::read_ptr_5_0, TxDynamic1::read_ptr_11_6}; /* 12 bits */
static_assert(kTxReadPtr.get(std::array<ZV_U32, 2>{0xF2456123u, 0x5D6Au}) == 0xABCu);
constexpr unsigned kTxDynamicWords = 2;

struct WaitEntry : zvl::Reg<WaitEntry, 0x0> {
    static constexpr Field multiplier{0, 8};
};
static_assert(WaitEntry::multiplier.get(0xFFFFFF5Au) == 0x5Au);
struct PriorityEntry : zvl::Reg<PriorityEntry, 0x0> {
    static constexpr Field position{0, 4};
};
static_assert(PriorityEntry::pack(PriorityEntry::position(0x1D)) == 0xDu);
/* Port-enable masks and drop-disable words: port k of the word in bit k. */
struct PortBits : zvl::Reg<PortBits, 0x0> {
    static constexpr Fields port{0, 1, 32, 1};
};
static_assert(PortBits::put(0x80000000u, PortBits::port[0](1)) == 0x80000001u && PortBits::port.well_formed());

/* Receive port configuration, 8 words per port (7 used). */
struct RxPort0 : zvl::Reg<RxPort0, 0x00> {
    static constexpr Field user_defined{0, 32};
    static constexpr Field pce_bit{ZVI_CFU_RX_UD_PCE_BIT, 1}; /* the port's PCE mode is 2 or 3 */
    static constexpr Field upi_level{20, 3};                 /* the device's UPI level */
};
static_assert(RxPort0::upi_level.put(0xFF8FFFFFu | 0x500000u, 7) == 0xFFFFFFFFu);
struct RxPort1 : zvl::Reg<RxPort1, 0x04> {
    static constexpr Field pce_user_defined_0{0, 32};
};
struct RxPort2 : zvl::Reg<RxPort2, 0x08> {
    static constexpr Field pce_user_defined_1{0, 32};
};
struct RxPort3 : zvl::Reg<RxPort3, 0x0C> {
    static constexpr Field pce_user_defined_2{0, 32};
};
struct RxPort4 : zvl::Reg<RxPort4, 0x10> {
    static constexpr Field pce_user_defined_3{0, 24};
    static constexpr Field pce_set_index_7_0{24, 8};
};
static_assert(RxPort4::pack(RxPort4::pce_user_defined_3(0x444444), RxPort4::pce_set_index_7_0(0xC7)) == 0xC7444444u);
struct RxPort5 : zvl::Reg<RxPort5, 0x14> {
    static constexpr Field pce_set_index_9_8{0, 2};
    static constexpr Field rx_stats_en{2, 1};
    static constexpr Field agent_num{3, 5};
    static constexpr Field profile_id{8, 7};
    static constexpr Field pce_mode{15, 2}; /* 0 while the entry has the PCE workaround */
    static constexpr Field parser_start{17, 8};
};
static_assert(RxPort5::pack(RxPort5::pce_set_index_9_8(2), RxPort5::rx_stats_en(1), RxPort5::agent_num(21),
                            RxPort5::profile_id(0x6B), RxPort5::parser_start(0x25)) == 0x004A6BAEu);
struct RxPort6 : zvl::Reg<RxPort6, 0x18> {
    static constexpr Field pce_priority{8, 3}; /* written only while pce_mode is 0 */
};
static_assert(RxPort6::pack(RxPort6::pce_priority(5)) == 0x500u);
inline constexpr zvl::Split kRxPceSetIndex{RxPort4::pce_set_index_7_0, RxPort5::pce_set_index_9_8}; /* 10 bits */
static_assert(kRxPceSetIndex.get(std::array<ZV_U32, 7>{0, 0, 0, 0, 0xC7444444u, 0x4A6BAEu, 0}) == 0x2C7u);
constexpr unsigned kRxPortWords = 7;
constexpr unsigned kRxPortStride = 8;

/* Data-unit assembly, 2 words per port. */
struct RxDu0 : zvl::Reg<RxDu0, 0x0> {
    static constexpr Field du_size{0, 3}; /* data-unit size code; the other bits kept */
};
static_assert(RxDu0::put(0xFFFFFFF8u, RxDu0::du_size(6)) == 0xFFFFFFFEu);
constexpr unsigned kRxDuWords = 2;

struct AgentConfig : zvl::Reg<AgentConfig, 0x0> { /* receive agent configuration */
    static constexpr Field fifo{0, 6};              /* ZMM FIFO fed */
    static constexpr Field zmm{8, 3};               /* ZMM fed */
    static constexpr Field drop2_enable{29, 1};     /* second thresholds (E, F) in force */
    static constexpr Field drop_enable{30, 1};      /* priority-drop thresholds (A-D) in force */
    static constexpr Field valid{31, 1};            /* agent in use */
};
static_assert(AgentConfig::pack(AgentConfig::valid(1), AgentConfig::drop_enable(1), AgentConfig::zmm(3),
                                AgentConfig::fifo(0x2A)) == 0xC000032Au);

/* Drop thresholds: entry agent * 32 + selector; per priority p the selectors
   below hold (D << 8) | B, (C << 8) | A, F and E. */
constexpr unsigned kDropStride = 32;
constexpr unsigned kDropSelBD = 0;  /* p */
constexpr unsigned kDropSelCA = 8;  /* 8 + p */
constexpr unsigned kDropSelF = 16;  /* 16 + p */
constexpr unsigned kDropSelE = 24;  /* 24 + p */
struct DropEntry : zvl::Reg<DropEntry, 0x0> {
    static constexpr Field low{0, 8};   /* A or B */
    static constexpr Field high{8, 8};  /* C or D */
    static constexpr Field wide{0, 16}; /* E or F */
};
static_assert(DropEntry::pack(DropEntry::high(0xC), DropEntry::low(0xA)) == 0x0C0Au);

/* Agent priority profile: entry agent * 8 + position; positions 0-6 a
   threshold, position 7 the value. */
constexpr unsigned kPriStride = 8;
struct PriEntry : zvl::Reg<PriEntry, 0x0> {
    static constexpr Field threshold{0, 11};
    static constexpr Field value{0, 4};
};
static_assert(PriEntry::threshold.get(0xFFFFu) == 0x7FFu && PriEntry::value.get(0xFFFFu) == 0xFu);

struct PauseInt : zvl::Reg<PauseInt, 0x0> {
    static constexpr Fields value{24, 8, 4, -8}; /* pause values 0-3, value 0 on top */
};
static_assert(PauseInt::pack(PauseInt::value[0](7), PauseInt::value[1](8), PauseInt::value[2](9),
                             PauseInt::value[3](10)) == 0x0708090Au);
struct PauseExt : zvl::Reg<PauseExt, 0x0> {
    static constexpr Fields value{16, 16, 2, -16}; /* pause values 4-5, value 4 on top */
};
static_assert(PauseExt::pack(PauseExt::value[0](0x1234), PauseExt::value[1](0x5678)) == 0x12345678u);

/* Serial pause configuration: serial 4e + k in byte k of entry e. */
struct SerPause : zvl::Reg<SerPause, 0x0> {
    static constexpr Fields agent{0, 5, 4, 8}; /* [k] the receive agent a pause of the serial concerns */
    static constexpr Fields byte{0, 8, 4, 8};  /* [k] the whole byte */
};
static_assert(SerPause::put(0x10FF1F01u, SerPause::agent[2](0x0A)) == 0x10EA1F01u);

/* Internal-switch agent a: two words at entries 2a and 2a + 1. The first is
   made from the agent record's words 1, 3, 6 and 7 (7, 1, 1, 2), the
   internal-switch transmit port and the reference byte, ORed together; the
   data-unit update ORs the size code over record word 1's bits. */
struct IntswAgent0 : zvl::Reg<IntswAgent0, 0x0> {
    static constexpr Field record_word7{0, 2};
    static constexpr Field tx_port{2, 9};
    static constexpr Field record_word3{11, 1};
    static constexpr Field reference{12, 8};
    static constexpr Field record_word6{19, 1};
    static constexpr Field record_word1{20, 3};
    static constexpr Field du_size{20, 3};
};
static_assert(IntswAgent0::pack(IntswAgent0::record_word6(1), IntswAgent0::record_word3(1),
                                IntswAgent0::record_word7(2), IntswAgent0::record_word1(7),
                                IntswAgent0::tx_port(32), IntswAgent0::reference(5)) == 0x00785882u);
struct IntswAgent1 : zvl::Reg<IntswAgent1, 0x4> {
    static constexpr Field record_word0{0, 32};
};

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

/* The UPI level field of a port's user-defined word for a device level,
   given the UPI port's own level and type. Receive: level 3 on a port of
   type 1 is refused (false); level 3 gives 1, level 1 gives 7 on a port of
   type 1 and 1 otherwise, any other level itself. Transmit: level 1 gives 7
   when the port's level is 1 and 1 otherwise, any other level itself. The
   other bits of the word are kept. */
bool rx_upi_level_word(ZV_U32 word, ZV_U32 level, ZV_U8 upi_type, ZV_U32 &out);
ZV_U32 tx_upi_level_word(ZV_U32 word, ZV_U32 level, ZV_U8 upi_level);

} // namespace zvi::cfu_reg
#endif

#endif
