/*
 * ATM: the chip's ATM configuration (ZV_context.atm_data), the ATM feature
 * records of ZV_FeatureInit, the shaping records of ATM transmit channels and
 * the SRTS device calls of UPI ports.
 */
#ifndef ZDRV_ATM_H
#define ZDRV_ATM_H

#include "zdrv_status.h"
#include "zdrv_system.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reassembly time-out modes (ZV_atm_global.timeout_mode). */
#define ZV_ATM_TIMEOUT_NONE 0u
#define ZV_ATM_TIMEOUT_HOST 1u     /* scanned by the host */
#define ZV_ATM_TIMEOUT_TIMER 2u    /* driven by a firmware timer (firmware feature 103) */
#define ZV_ATM_TIMEOUT_CALENDAR 3u /* on a calendar wheel (firmware feature 147) */

#define ZV_ATM_MAX_HIER_GROUPS 32765u

/* The chip's ATM configuration, read once by ZV_SysInit. Without one the chip
   has no ATM module. */
struct ZV_atm_global {
    ZV_U16 pm_entries;      /* performance-monitoring table entries (each direction) */
    ZV_U32 extra_ctds;      /* channel transmit descriptors beyond one per channel */
    ZV_U16 policer_limit_1; /* handed to the ATM policer */
    ZV_U32 aal2_word_1;     /* handed to the AAL2 module */
    ZV_U32 aal2_word_0;
    ZV_U16 aal2_cid_range;  /* below 256 */
    ZV_U8 pad0[2];
    ZV_U8 timeout_mode;     /* ZV_ATM_TIMEOUT_* */
    ZV_U8 abr;              /* 1: ABR channels */
    ZV_U8 aal2_byte;
    ZV_U16 policer_limit_2;
    ZV_U16 hier_groups;     /* hierarchical shaping (VC) groups; at most ZV_ATM_MAX_HIER_GROUPS */
};

/* The twelve ATM limits at the head of a TDM port's and of the IMA system's
   configuration: 0 transmit channels, 1 receive channels, 6 48-byte CTDs
   (multi-queues of 8 channels), 8 the PHYs of a ZMUX port, 10 QTDs, 11 AAL0
   group member statistics entries. */
typedef struct ZV_port_atm_limits {
    ZV_U16 limit[12];
} ZV_port_atm_limits;

/* Feature 4: each byte 0 or 1. */
typedef struct ZV_feature_atm_modes {
    ZV_U8 rx_timestamps;
    ZV_U8 abr;
    ZV_U8 rx_statistics;
    ZV_U8 tx_statistics;
    ZV_U8 extended_header;
} ZV_feature_atm_modes;

/* Feature 5. */
typedef struct ZV_feature_atm_limits {
    ZV_U32 pm_entries;
    ZV_U32 extra_ctds;
    ZV_U32 policer_limit_1;
    ZV_U32 policer_limit_2;
    ZV_U32 hier_groups; /* at most ZV_ATM_MAX_HIER_GROUPS */
} ZV_feature_atm_limits;

/* Feature 14: 128-byte CTD blocks, one per UBR+ or high-speed multi-queue. */
typedef struct ZV_feature_mq_ubrplus {
    ZV_U16 count;
} ZV_feature_mq_ubrplus;

/* Feature 20: 0 hierarchical shaping by the ASU, 1 by VC groups. */
typedef struct ZV_feature_atm_hier_shaping_mode {
    ZV_U8 mode;
} ZV_feature_atm_hier_shaping_mode;

/* ---- shaping of ATM transmit channels (rates in cells per second, CDVT in
        units of 10 ns; a negative polling rate: no polling, the CTD is
        deactivated when its queue runs empty) ---- */

#define ZV_ATM_SHAPING_UNSHAPED 0u
#define ZV_ATM_SHAPING_CBR 1u
#define ZV_ATM_SHAPING_VBR 2u
#define ZV_ATM_SHAPING_UBR_PLUS 3u
#define ZV_ATM_SHAPING_HI_SPEED 4u
#define ZV_ATM_NO_POLLING ((ZV_S32)0x80000000)

typedef struct ZV_atm_shaping_unshaped {
    ZV_U8 weight; /* 1-8 */
} ZV_atm_shaping_unshaped;

typedef struct ZV_atm_shaping_pcr {
    ZV_U32 pcr;
    ZV_U32 cdvt;
    ZV_S32 polling_rate;
} ZV_atm_shaping_pcr;

typedef struct ZV_atm_shaping_scr {
    ZV_U32 pcr;
    ZV_U32 scr;
    ZV_U32 mbs; /* cells */
    ZV_U32 cdvt;
    ZV_S32 polling_rate;
} ZV_atm_shaping_scr;

typedef struct ZV_atm_shaping_ubr_plus {
    ZV_U32 mcr;
    ZV_U32 pcr;
    ZV_U32 cdvt;
    ZV_U32 reserved;
    ZV_S32 mcr_polling_rate;
    ZV_S32 pcr_polling_rate;
    ZV_U8 pcr_calendar_selector;
    ZV_U8 pcr_tq_index;
    ZV_U8 pad[2];
} ZV_atm_shaping_ubr_plus;

typedef struct ZV_atm_shaping_hi_speed {
    ZV_U32 total_rate;
    ZV_U32 polling_rate;
    ZV_U8 components; /* at least 2 */
    ZV_U8 pad[3];
} ZV_atm_shaping_hi_speed;

/* Shaping of a multi-queue's queue transmit descriptor. */
typedef struct ZV_atm_mq_shaping_pcr {
    ZV_U32 pcr;
    ZV_U32 cdvt;
    ZV_U8 pad[3];
    ZV_U8 wheel_selector; /* the multi-queue scheduler's wheel */
} ZV_atm_mq_shaping_pcr;

/* A VPI/VCI range of an ATM device (inclusive bounds). */
typedef struct ZV_vp_vc_block {
    ZV_U16 vpi_first;
    ZV_U16 vpi_last;
    ZV_U16 vci_first;
    ZV_U16 vci_last;
} ZV_vp_vc_block;

/* ---- SRTS devices of a UPI port (AAL1 circuit emulation) ---- */

/* Assigns `value` to SRTS device `device` of the port: devices 4-19 on an
   ordinary UPI port, 0 to the PHY count - 1 on a ZMUX interface. Before the
   system commit only the driver's copy is kept; the commit writes it.
   @return ZV_ERR_SRTS_DEVICE for a device out of range
   @return ZV_ERR_PORT without an ATM module, or a port that is not a UPI port
   @return ZV_ERR_ZDRV for an ordinary port index above 3 */
ZV_status ZV_SrtsDeviceSet(ZV_handle port, ZV_U32 device, ZV_U32 value);
/* The firmware's value of SRTS device `device`.
   @return as ZV_SrtsDeviceSet, and ZV_ERR_SRTS_DEVICE before the port's
           SRTS table exists */
ZV_status ZV_SrtsDeviceGet(ZV_handle port, ZV_U32 device, ZV_U32 *value);

#ifdef __cplusplus
static_assert(sizeof(ZV_port_atm_limits) == 24, "ZV_port_atm_limits");
static_assert(sizeof(ZV_atm_shaping_pcr) == 12, "ZV_atm_shaping_pcr");
static_assert(sizeof(ZV_atm_shaping_scr) == 20, "ZV_atm_shaping_scr");
static_assert(sizeof(ZV_atm_shaping_ubr_plus) == 28, "ZV_atm_shaping_ubr_plus");
static_assert(sizeof(ZV_atm_shaping_hi_speed) == 12, "ZV_atm_shaping_hi_speed");
static_assert(sizeof(ZV_atm_mq_shaping_pcr) == 12, "ZV_atm_mq_shaping_pcr");
static_assert(__builtin_offsetof(ZV_atm_global, hier_groups) == 30, "ZV_atm_global");
static_assert(__builtin_offsetof(ZV_atm_global, timeout_mode) == 24, "ZV_atm_global");
}
#endif

#endif
