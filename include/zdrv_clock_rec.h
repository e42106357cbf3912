/*
 * Clock recovery: the service clock of a circuit-emulation pseudowire (T1,
 * E1, DS3, E3) regenerated at the egress side. The loop runs in the
 * firmware; the driver lays out and fills its tables and converts
 * frequencies into DCO divisors.
 *
 *   ZV_FeatureInit (chip, 15, ZV_feature_iw_cesop)   clock-recovery fields: the registry
 *   ZV_SysCommit                                      the clock-recovery tables
 *   ZV_IwFlowAggregationCreate (chip, 12, ...)        PSN2TDM with ZV_clock_rec_params:
 *                                                     the interface's master or a slave
 *   ZV_CesopClockRec*                                 enable, command, state, holdover, master swap
 *
 * Also the records of the TDI side's 16 digitally controlled oscillators
 * (DCOs, ids 0-15) that the application reads back.
 */
#ifndef ZDRV_CLOCK_REC_H
#define ZDRV_CLOCK_REC_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_CLOCK_REC_DCOS 16u

/* The registers of one DCO as read back. */
typedef struct ZV_clock_rec_tdi_dco_hw_reg {
    ZV_U32 control;       /* bit 31 enable, bits 26-24 clock select, bits 15-0 integer divisor */
    ZV_U32 fraction;      /* fractional divisor */
    ZV_U32 clock_divider; /* timestamp clock divider (bits 15-0) */
    ZV_U32 unused[2];     /* not filled */
    ZV_U32 fifo_events;   /* bit 3 RX underrun, 2 RX overrun, 1 TX underrun, 0 TX overrun */
} ZV_clock_rec_tdi_dco_hw_reg;

/* ---- configuration -------------------------------------------------------------------------------- */

/* A DCO's nominal divisor N (output = reference / (2 x (N + 1))) and its
   deviation band; the fields of ZV_feature_iw_cesop freq[] and
   ext_diff_freq[] point to these (NULL: the defaults). */
typedef struct ZV_clock_rec_freq {
    ZV_U32 divisor_int;  /* bits 31-24: the integer part; the other bits 0 */
    ZV_U32 divisor_frac; /* 32-bit fraction */
    ZV_U32 divisor_dev;  /* 32-bit fraction: the +-100 ppm band */
} ZV_clock_rec_freq;

/* The clocks of the feature record's `clocks` field, in Hz, each a multiple of 10,000. */
typedef struct ZV_clock_rec_clocks {
    ZV_U32 diff_ref_clock; /* differential reference clock */
    ZV_U32 ext_dco_clock;  /* external DCO clock */
    ZV_U32 reg_dco_clock;  /* regular DCO clock */
} ZV_clock_rec_clocks;

/* The feature record's `ces_shaping` field (socket framers only). */
typedef struct ZV_clock_rec_ces_shaping {
    ZV_U8 enable;       /* 1: CES shaping on; anything else leaves it off */
    ZV_U8 mode;         /* 2-5 */
    ZV_U8 device_value; /* upper half of each shaped device's transmit user-data word */
} ZV_clock_rec_ces_shaping;

/* Operation modes: bit 0 adaptive, bit 4 differential. */
typedef ZV_U32 ZV_clock_rec_op_mode;
#define ZV_CLOCK_REC_ADAPTIVE_TYPE_A 1u
#define ZV_CLOCK_REC_ADAPTIVE_TYPE_B 3u
#define ZV_CLOCK_REC_DIFFERENTIAL 16u
#define ZV_CLOCK_REC_DOCSIS 48u

/* The parameters of a PSN2TDM CESoP aggregation's clock recovery
   (ZV_iw_agg_cesop clock_rec_params): the master's configure the interface. */
typedef struct ZV_clock_rec_params {
    ZV_clock_rec_op_mode op_mode;          /* 1, 3, 16, 48 */
    ZV_U32 master;                         /* 1 master, 0 slave */
    ZV_U16 interface_id;
    ZV_U32 remote_diff_ref_clock;          /* differential: 0 or 15,000,000-600,000,000 Hz */
    ZV_U8 interrupt_mode;                  /* 0, 1 */
    ZV_U8 interrupt_queue;                 /* 0-3 */
    ZV_U8 statistics_enable;               /* 0, 1 */
    ZV_U8 direct_factor;                   /* ALPHA, 1-63 */
    ZV_U8 integration_factor;              /* GAMA, 1-63 */
    ZV_U32 phase_error_threshold;          /* adaptive: 1-0xFFFFFF */
    ZV_U16 freq_error_period;              /* adaptive: power of two, 1-32,768, >= divisor_update_period */
    ZV_U16 allowed_dummy_packets;          /* adaptive: <= 1,024 */
    ZV_U32 divisor_update_period;          /* seconds; power of two (adaptive 1-128) */
    ZV_U32 holdover_counter_limit;         /* 0 or a power of two */
    ZV_U8 average_divisor_factor;          /* 1-15 */
    ZV_U8 pm_threshold;                    /* adaptive: 1-63, below max_pm_threshold */
    ZV_U8 max_pm_threshold;                /* adaptive: 1-63 */
    ZV_U16 pm_error_threshold;             /* adaptive: non-zero */
    ZV_U32 service_clocks_between_samples; /* 0: computed */
    ZV_U8 debug_enable;
    ZV_U8 physical_clock;                  /* socket framers: 1 drives a physical clock */
    ZV_U8 physical_clock_id;               /* 0, 1 */
} ZV_clock_rec_params;

/* What ZV_CesopClockRecStateGet answers. */
typedef ZV_U32 ZV_clock_rec_state;
#define ZV_CLOCK_REC_STATE_LOCKED 0u       /* none of the others */
#define ZV_CLOCK_REC_STATE_HOLDOVER 1u     /* forced or not */
#define ZV_CLOCK_REC_STATE_SETUP 2u        /* the firmware's setup phase has not ended */
#define ZV_CLOCK_REC_STATE_CONVERGENCE 3u  /* adaptive */
#define ZV_CLOCK_REC_STATE_PHASE_ERROR 4u  /* adaptive: the first phase error flag is set */

/* ZV_CesopClockRecCommand */
#define ZV_CLOCK_REC_CMD_RESET 0u
#define ZV_CLOCK_REC_CMD_RESET_KEEP_HOLDOVER 1u

/* ---- CESoP clock-recovery control: each names a PSN2TDM CESoP aggregation ---- */

ZV_status ZV_CesopClockRecEnable(ZV_handle flow_agg);
ZV_status ZV_CesopClockRecDisable(ZV_handle flow_agg);
ZV_status ZV_CesopClockRecCommand(ZV_handle flow_agg, ZV_U32 command);
ZV_status ZV_CesopClockRecStateGet(ZV_handle flow_agg, ZV_clock_rec_state *state);
/* clear 0 forces holdover; any other value ends the forced holdover. */
ZV_status ZV_CesopClockRecHoldoverForce(ZV_handle flow_agg, ZV_U32 clear);
ZV_status ZV_CesopClockRecMasterSwap(ZV_handle old_master, ZV_handle new_master);
/* The L, R and M bits of the last packet a PWE3 transmit channel played out; 255 on any failure. */
ZV_U8 ZV_CesopLrmBitsGet(ZV_handle tx_channel);
ZV_status ZV_CesopSendLastCas(ZV_handle rx_channel, ZV_handle flow_agg);

#ifdef __cplusplus
static_assert(sizeof(ZV_clock_rec_tdi_dco_hw_reg) == 24, "ZV_clock_rec_tdi_dco_hw_reg: six words");
static_assert(sizeof(ZV_clock_rec_freq) == 12, "ZV_clock_rec_freq: three words");
static_assert(sizeof(ZV_clock_rec_clocks) == 12, "ZV_clock_rec_clocks: three words");
}
#endif

#endif
