/*
 * Interworking receive and transmit bindings.
 *
 * A receive binding hands the frames of a receive channel (class 1), a CID
 * group (class 6) or a receive CID (class 7) to an interworking system: the
 * channel's L2IWT entry says which system, input port, buffer layout and
 * maximum frame size apply, and the channel joins the system's list of
 * receive functions. The configuration is the system family's record
 * (bridging: ZV_rx_binding_bridging).
 *
 * A transmit binding makes a transmit channel (class 2), a CID group or a
 * transmit CID a target of interworking traffic: a fast channel through its
 * FMU flow, any other through its 32-byte QAT entry, with one of the queueing
 * disciplines of ZV_tx_binding_type. Bindings are made after ZV_SysCommit and
 * stay until the channel is deleted.
 *
 * Command masks: a create is the modify with every bit set; a modify changes
 * only what its bits name (ZV_IW_RX_BIND_MOD_*, ZV_IW_TX_BIND_MOD_*).
 */
#ifndef ZDRV_IW_BINDING_H
#define ZDRV_IW_BINDING_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- receive bindings ------------------------------------------------------------ */

/* Command-mask bits of ZV_IwRxBindingModify. */
#define ZV_IW_RX_BIND_MOD_SYSTEM 0x01u        /* the system word */
#define ZV_IW_RX_BIND_MOD_BUFFER 0x02u        /* the buffer word, with the queue node's FIFO */
#define ZV_IW_RX_BIND_MOD_MRU 0x04u           /* the maximum receive unit, after the buffer-size checks */
#define ZV_IW_RX_BIND_MOD_INPUT_WORD 0x08u    /* the input-port word */
#define ZV_IW_RX_BIND_MOD_LEAVE 0x10u         /* the channel leaves the system's receive list */
#define ZV_IW_RX_BIND_MOD_JOIN 0x20u          /* the channel joins it */
#define ZV_IW_RX_BIND_MOD_ENCAP 0x40u         /* encapsulation flag (routing: flags and priority word) */
#define ZV_IW_RX_BIND_MOD_INPUT_PORT 0x80u    /* default aggregation and input port */
#define ZV_IW_RX_BIND_MOD_PRIORITY 0x100u     /* the priority bits of the flags */
#define ZV_IW_RX_BIND_MOD_VLAN 0x200u         /* bridging: the priority word */
#define ZV_IW_RX_BIND_MOD_PCE_UPDATE 0x2000u  /* the classification-engine interface is updated */
#define ZV_IW_RX_BIND_CREATE 0xFFFFFFFFu

#define ZV_IW_RX_PRIORITY_NONE 255u /* ZV_IwRxBindingPriorityModify: the port's default priority */

/* Binds a receive channel to an interworking system through queue node
   `qnode` (kind 2 or 15, or 14 on a chip with L2PI); config is the system
   family's record. ZV_OK, or the reason: ZV_ERR_HANDLE, ZV_ERR_QNODE,
   ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_MISSING_HSPI_QNODE_OPT_MODE,
   ZV_ERR_NOT_IW_CHANNEL, ZV_ERR_CHANNEL, ZV_ERR_PROTOCOL,
   ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE, ZV_ERR_MRU_PLUS_GAP_MORE_THAN_BUFFER_SIZE,
   the family's refusals. */
ZV_status ZV_IwRxBindingCreate(ZV_handle rx_channel, ZV_handle iw_system, ZV_handle qnode, void *config);
ZV_status ZV_IwRxBindingModify(ZV_handle rx_channel, ZV_handle iw_system, ZV_handle qnode, ZV_U32 command_mask,
                               void *config);
/* Priority 0-7, or 255 for the input port's default; bridging systems only. */
ZV_status ZV_IwRxBindingPriorityModify(ZV_handle rx_channel, ZV_handle iw_system, ZV_U32 priority);

/* ---- transmit bindings ------------------------------------------------------------ */

typedef enum ZV_tx_binding_type {
    ZV_IW_TX_BINDING_PLAIN = 0,        /* tail drop: ZV_tx_binding */
    ZV_IW_TX_BINDING_WRED = 1,         /* ZV_tx_binding: single_flow, profile, threshold_code */
    ZV_IW_TX_BINDING_ECNG = 2,         /* ZV_tx_binding: single_flow, max_threshold, fr_thresholds */
    ZV_IW_TX_BINDING_CESOP = 3,
    ZV_IW_TX_BINDING_ITDM = 4,
    ZV_IW_TX_BINDING_WRED_STATS = 5,   /* as WRED, with the statistics flag */
    ZV_IW_TX_BINDING_INDIRECT = 6,     /* ZV_tx_binding_indirect */
    ZV_IW_TX_BINDING_MCP = 7,          /* ZV_tx_binding_fmu: the FMU's WRED weight */
    ZV_IW_TX_BINDING_FMU_TAILDROP = 8, /* ZV_tx_binding_fmu: the threshold */
    ZV_IW_TX_BINDING_FAST_AND_QAT = 9  /* ZV_tx_binding, through the FMU and the QAT */
} ZV_tx_binding_type;

/* Command-mask bits of ZV_IwTxBindingModify. */
#define ZV_IW_TX_BIND_MOD_QUEUE 0x01u        /* the queue words and the shaping flags */
#define ZV_IW_TX_BIND_MOD_SINGLE_FLOW 0x02u  /* the single-flow flag */
#define ZV_IW_TX_BIND_MOD_THRESHOLD 0x04u    /* the maximum threshold */
#define ZV_IW_TX_BIND_MOD_ECN 0x08u          /* ECN-G: the counter of bytes 24-27 */
#define ZV_IW_TX_BIND_MOD_STATISTICS 0x10u   /* WRED statistics counting */
#define ZV_IW_TX_BIND_MOD_FR_FIRST 0x20u     /* ECN-G, Frame Relay: first threshold */
#define ZV_IW_TX_BIND_MOD_FR_SECOND 0x40u    /* and second */
#define ZV_IW_TX_BIND_MOD_PROFILE 0x800u     /* WRED: the congestion profile */
#define ZV_IW_TX_BIND_MOD_CODE 0x1000u       /* WRED: the threshold code */
#define ZV_IW_TX_BIND_MOD_HW_SET 0x2000u     /* WRED: QAT flag 0x0020 set */
#define ZV_IW_TX_BIND_MOD_HW_CLEAR 0x4000u   /* and cleared */
#define ZV_IW_TX_BIND_CREATE 0xFFFFFFFFu

#define ZV_IW_TX_THRESHOLD_LIMIT 0x80000u  /* plain bindings: thresholds lie below it */

/* Types 0, 1, 2, 5 and 9. */
typedef struct ZV_tx_binding {
    ZV_U8 statistics;         /* type 5: 1 counts the channel's WRED statistics */
    ZV_U8 single_flow;        /* non-zero: single-flow queue */
    ZV_U8 congestion_profile; /* WRED: 0-31 */
    ZV_U8 threshold_code;     /* WRED: 0 none */
    ZV_U32 max_threshold;     /* plain: frames below ZV_IW_TX_THRESHOLD_LIMIT; ECN-G: as written */
    ZV_U32 *fr_thresholds;    /* ECN-G on a Frame Relay channel: two thresholds, each at most 0x0FFFFFFF */
} ZV_tx_binding;

/* Types 7 and 8. */
typedef struct ZV_tx_binding_fmu {
    ZV_U32 value;             /* 7: the FMU's WRED weight (low byte); 8: the tail-drop threshold */
} ZV_tx_binding_fmu;

/* Type 6: a PWE3 channel over AAL0. */
typedef struct ZV_tx_binding_indirect {
    ZV_U32 tcpt_word;         /* the AAL0 channel's TCPT word */
    ZV_tx_binding *plain;     /* the plain binding of the channel */
    ZV_U8 tcpt_flag;
} ZV_tx_binding_indirect;

/* Binds transmit channel `tx_channel` with `type`. ZV_OK, or the reason:
   ZV_ERR_HANDLE, ZV_ERR_CONFIG, ZV_ERR_BAD_TX_BINDING_TYPE,
   ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE, ZV_ERR_IW_MCPT_NOT_ALLOCATED,
   ZV_ERR_NO_FREE_STAT_TABLE, ZV_ERR_NOT_IW_CHANNEL, ZV_ERR_UNSUPPORTED, the
   FMU's refusals. ZV_ERR_CONFIG also for a WRED binding (types 1, 5) of
   an Ethernet channel whose port group has no queue address table (no port
   of it shapes). A channel is counted once in its priority-queue block
   however often it is bound or modified. */
ZV_status ZV_IwTxBindingCreate(ZV_handle tx_channel, ZV_U32 type, void *config);
ZV_status ZV_IwTxBindingModify(ZV_handle tx_channel, ZV_U32 command_mask, ZV_U32 type, void *config);

/* Running totals of a channel's WRED statistics block: 48 counters, each
   as two halves, high first; counter 6 g + k is word k of group g. Keep the
   record between reads; zero it before the first. */
#define ZV_IW_WRED_COUNTERS 48u
typedef struct ZV_iw_wred_stat {
    ZV_U32 counter[ZV_IW_WRED_COUNTERS][2];
} ZV_iw_wred_stat;

ZV_status ZV_IwWredStatistics(ZV_handle tx_channel, ZV_iw_wred_stat *stats);
/* Zeroes *stats, then the channel's block. */
ZV_status ZV_IwWredStatisticsReset(ZV_handle tx_channel, ZV_iw_wred_stat *stats);

/* Reads a channel's QAT entry; prints nothing. */
ZV_status ZV_PrintQat(ZV_handle channel, ZV_U32 level);

#ifdef __cplusplus
static_assert(sizeof(ZV_iw_wred_stat) == 384, "ZV_iw_wred_stat");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_tx_binding) == 12, "ZV_tx_binding on a 32-bit host");
static_assert(sizeof(ZV_tx_binding_indirect) == 12, "ZV_tx_binding_indirect on a 32-bit host");
#endif
static_assert(sizeof(ZV_tx_binding_fmu) == 4, "ZV_tx_binding_fmu");
}
#endif

#endif
