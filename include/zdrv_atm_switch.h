/*
 * ATM cell switching: cells received on a cell-switching receive channel
 * (channel type 14) go into the switch queue of its ATM-switching queue node
 * (ZV_qnode_atmsw, kind 6) and leave through the cell-switching transmit
 * channels bound to that receive channel, without the host. A turnaround
 * channel (type 17) is made the same way on one device and then runs as type 14.
 *
 * A unicast queue (mode 1) is one ZMM FIFO, or a group of four (kind 7), of
 * 64-byte cell buffers given out at ZV_SysCommit; a multicast queue (mode 0)
 * is a ring of 64-byte cell slots carved, at the receive channel's creation,
 * from one buffer of the node's own pool.
 */
#ifndef ZDRV_ATM_SWITCH_H
#define ZDRV_ATM_SWITCH_H

#include "zv_errors.h"
#include "zv_types.h"
#include "zdrv_qnode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZV_ChannelCreate configuration of channel types 14 and 17. */
typedef struct ZV_ch_atmsw {
    ZV_U16 vpi;
    ZV_U8 pad0[2];
    ZV_U32 vci;               /* ZV_ATM_VCI_VP_LEVEL for a VP channel */
    ZV_U8 stats_mode;         /* 0 none, 1 statistics, 2 receive statistics with an extension entry */
    ZV_U8 interrupt_mode;     /* 0 or 1 */
    ZV_U8 header_mode;        /* transmit: 0, 1 or 2 (2 also marks the channel for ABR switch behaviour) */
    ZV_U8 shaping_type;       /* transmit: ZV_ATM_SHAPING_* */
    const void *shaping;      /* transmit: the shaping record of that type */
    ZV_U16 hier_group;        /* transmit */
    ZV_U8 ext_header[12];     /* transmit, extended-header mode */
    ZV_U16 lookup_value;      /* receive, device lookup mode 9 */
    ZV_handle rx_channel;     /* transmit: the receive channel that feeds it */
    ZV_U16 tx_cbm_value;      /* transmit: TCPT bytes 20-21 when the receive side manages its buffers */
    ZV_U8 rx_mode_bit;        /* receive: bit 7 of the RCPT mode half-word */
    ZV_U8 rx_policer_flag;    /* receive: 1 sets bit 28 of RCPT word 2 */
    ZV_U8 police;             /* receive: 1 polices the channel with `upc_table` */
    ZV_U8 pad1[3];
    ZV_handle upc_table;      /* receive: ATM policer (UPC table) handle */
    ZV_U16 rx_value;          /* receive: RCPT bytes 20-21 */
    ZV_U16 cbm_limit;         /* receive: buffer-management limit; non-zero turns it on; raised to rx_value */
    ZV_U8 rx_word2;           /* receive: RCPT word 2 bits from 7 on; 1 selects rx_value_a for RCPT bytes 30-31 */
    ZV_U8 pad2;
    ZV_U16 rx_value_a;        /* receive: candidates for RCPT bytes 30-31 */
    ZV_U16 rx_value_b;
    ZV_U8 calendar_selector;  /* transmit */
    ZV_U8 tq;                 /* transmit */
    ZV_U8 rx_bit1;            /* receive: 1 sets bit 1 of RCPT word 2 */
    ZV_U8 pad3[3];
} ZV_ch_atmsw;

/* ZV_HostCommand type 8 (ZV_CMD_ATMSW_OAM_E2E): end-to-end OAM cells of a
   cell-switching receive channel switched (enable 1) or not. */
typedef struct ZV_cmd_atmsw_oam_e2e {
    ZV_handle channel;
    ZV_U8 enable;
    ZV_U8 pad[3];
} ZV_cmd_atmsw_oam_e2e;

/* ZV_QNodeModify flags: the thresholds of a unicast ATM-switching queue node,
   taken from the same fields of `config` as at its creation (value[0] group
   threshold 1, value[1] class threshold 1, value[2] group threshold 2,
   value[3] class threshold 2). */
#define ZV_QNODE_MOD_GROUP_THRESHOLD_1 0x8000u
#define ZV_QNODE_MOD_CLASS_THRESHOLD_1 0x4000u
#define ZV_QNODE_MOD_GROUP_THRESHOLD_2 0x2000u
#define ZV_QNODE_MOD_CLASS_THRESHOLD_2 0x1000u

/* After ZV_SysCommit. Changes the node and its queue group's EBM entry, in
   the order group 1, group 2, class 1, class 2; a refused step ends the call
   and the steps before it stay.
   @return ZV_ERR_QNODE (not an ATM-switching node, none there, multicast),
           ZV_ERR_QN_MOD_INVALID_COMMAND (a flag outside the four, a group
           threshold without group thresholds, a class threshold without a class),
           ZV_ERR_NULL_PTR, ZV_ERR_INCORRECT_REGISTRY_STATE */
ZV_status ZV_QNodeModify(ZV_handle qnode, ZV_U32 flags, const ZV_qnode_atmsw *config);

#ifdef __cplusplus
static_assert(sizeof(void *) != 4 || sizeof(ZV_ch_atmsw) == 64, "ZV_ch_atmsw");
static_assert(sizeof(ZV_cmd_atmsw_oam_e2e) == 8, "ZV_cmd_atmsw_oam_e2e");
}
#endif

#endif
