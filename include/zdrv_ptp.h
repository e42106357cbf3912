/*
 * PTP (precision time protocol): hardware timestamping of PTP frames.
 *
 * A clock domain is one of the chip's time bases (a timestamp unit with its
 * DCO and 1PPS output); a PTP port ties a domain to an Ethernet transmit
 * channel, an Ethernet receive channel and the host channels that receive
 * PTP frames and the transmit timestamps of looped-back frames. The chip has
 * either its own (internal) timestamp logic, which needs the L2PI packet
 * interface, or reaches an external logic over the HSPI interface
 * (capability 87 tells which).
 *
 * The application starts the module between ZV_DriverInit and ZV_SysCommit:
 *
 *     ZV_ptp_system s = {16};                       // internal logic: 2 domains
 *     ZV_ModuleInit(chip_word, ZVI_PtpModuleInit, &s);
 *     ZV_SysCommit();                               // the domain and port tables
 *     ZV_handle d = ZV_PtpClockDomainCreate(chip, &domain);
 *     ZV_handle p = ZV_PtpPortCreate(chip, &port);  // port.clock_domain = d
 *     ZV_HostSend(p, &du);                          // a PTP frame, timestamped
 *
 * A frame sent on a PTP port handle carries its PTP request in the data
 * unit's control word (ZV_PTP_DU_*). Frames received on the port's host
 * channels come back with a ZV_ptp_data_return when the receive record's
 * `ptp` points at one. PTP flow aggregations are interworking aggregations
 * of type 30 (ZV_iw_agg_ptp).
 *
 * Every call takes the registry lock for its length.
 */
#ifndef ZDRV_PTP_H
#define ZDRV_PTP_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_PTP_MAX_PORTS 256u
#define ZV_PTP_MAX_CLOCK_DOMAINS 16u  /* a domain handle carries its entry in 4 bits */
#define ZV_PTP_INTERNAL_DOMAINS 2u
#define ZV_PTP_NS_PER_SECOND 1000000000u
#define ZV_PTP_OFFSET_LIMIT 999999999   /* |tx_offset|, |rx_offset|, |correction_offset| */

/* Timestamp read modes of an external logic. */
#define ZV_PTP_CONSEC_READ 1u
#define ZV_PTP_NON_CONSEC_READ 2u
#define ZV_PTP_NON_CONSEC_MULTIPLE_READS 3u

/* The external timestamp logic (used only on a chip without its own). */
typedef struct ZV_ptp_ext_logic {
    ZV_U32 address_start;           /* bus address of the logic, non-zero */
    ZV_U32 ts_registers_offset;
    ZV_U32 clock_domain_space_size; /* address step between clock domains */
    ZV_U16 max_clock_domains;       /* 1-16 */
    ZV_U8 hw_bustype;               /* 0, 1 or 3 */
    ZV_U8 ts_read_mode;             /* ZV_PTP_*_READ* */
    ZV_U8 read_gaps;                /* 1-3, read mode 3 only */
} ZV_ptp_ext_logic;

/* The configuration of ZV_ModuleInit with ZVI_PtpModuleInit. */
typedef struct ZV_ptp_system {
    ZV_U16 max_ports;               /* 1-256 */
    ZV_ptp_ext_logic ext;
} ZV_ptp_system;

/* Clock modes of a domain. */
#define ZV_PTP_CLOCK_DCO 1u    /* the domain's DCO divides the input clock */
#define ZV_PTP_CLOCK_DIRECT 2u /* the input clock drives the domain (bypass) */

typedef struct ZV_ptp_clock_domain {
    ZV_U8 clock_mode;      /* ZV_PTP_CLOCK_* */
    ZV_U16 clock_source;   /* 0-7, internal logic */
    ZV_U32 input_freq;     /* Hz, 1,000-999,999,999 */
    ZV_U32 service_freq;   /* Hz, 1,000-999,999,999; the input frequency in clock mode 2 */
    ZV_U8 clock_domain_id; /* 1-2 internal logic, 0-3 external */
    ZV_U32 pps_width;      /* ns; 0 selects 20,000 (written back) */
    ZV_U8 ts_mode;         /* 1 or 2, internal logic */
    ZV_U16 ts_source;      /* at most 6 in timestamp mode 2 */
    ZV_U32 ts_freq;        /* Hz, 1,000-999,999,999 */
} ZV_ptp_clock_domain;

#define ZV_PTP_DEFAULT_PPS_WIDTH 20000u

/* Port types. */
#define ZV_PTP_MASTER 1u
#define ZV_PTP_SLAVE 2u
#define ZV_PTP_TRANSPARENT_CLOCK 3u

typedef struct ZV_ptp_port {
    ZV_U8 type;                   /* ZV_PTP_MASTER, _SLAVE, _TRANSPARENT_CLOCK */
    ZV_U8 statistics;             /* 0 disabled, 1 enabled (internal logic only) */
    ZV_handle clock_domain;
    ZV_handle tx_channel;         /* the Ethernet transmit channel */
    ZV_handle rx_host_channel;    /* the host channel of received PTP frames */
    ZV_handle rx_host_lb_channel; /* the host channel of transmit-timestamp loopback frames */
    ZV_handle rx_channel;         /* the Ethernet receive channel */
    ZV_S32 tx_offset;             /* ns, within +-999,999,999 at create (any value through a modify): taken off
                                     transmit timestamps */
    ZV_S32 rx_offset;             /* ns, likewise: taken off receive timestamps */
} ZV_ptp_port;

/* ZV_PtpPortModify mask bits. */
#define ZV_PTP_PORT_MOD_STATISTICS 0x1u
#define ZV_PTP_PORT_MOD_TX_OFFSET 0x2u
#define ZV_PTP_PORT_MOD_RX_OFFSET 0x4u

#define ZV_PTP_PORT_COUNTERS 11u

/* A port's counters, extended on every read: the record is passed again
   each time (high word first). Counters 0-5 are the chip's 32-bit
   counters, 6-10 its 16-bit ones. */
typedef struct ZV_ptp_port_stats {
    struct {
        ZV_U32 high;
        ZV_U32 low;
    } counter[ZV_PTP_PORT_COUNTERS];
} ZV_ptp_port_stats;

/* The control word of a data unit sent on a PTP port handle. */
#define ZV_PTP_DU_OFFSET_MASK 0xFFu  /* bits 7-0: the timestamp's offset in the frame */
#define ZV_PTP_DU_CHECKSUM 0x100u    /* update the UDP checksum */
#define ZV_PTP_DU_TRANSMIT 0x200u    /* timestamp on transmission */
#define ZV_PTP_DU_LOOPBACK 0x400u    /* return the transmit timestamp on the loopback channel */

/* Kinds of a returned timestamp. */
#define ZV_PTP_RETURN_RECEIVED 1u
#define ZV_PTP_RETURN_LOOPBACK 2u

/* The timestamp of a frame returned to the host (48-bit seconds). */
typedef struct ZV_ptp_data_return {
    ZV_U8 kind;             /* ZV_PTP_RETURN_* */
    ZV_handle port;         /* the PTP port */
    ZV_U32 seconds_high;    /* the upper 16 bits of the seconds */
    ZV_U32 seconds_low;
    ZV_U32 nanoseconds;     /* 0-999,999,999 */
    ZV_U16 sub_nanoseconds; /* internal logic only */
} ZV_ptp_data_return;

/* Records written into the firmware's debug area by ZV_PtpHwTsSimulate, one
   every 4,096 bytes: record n (from 1) holds step x n at byte 0 and the four
   values at bytes 8, 16, 24 and 32 (16 bits each). */
typedef struct ZV_ptp_hw_ts_sim_params {
    ZV_U32 count;
    ZV_U32 offset;   /* byte offset into the debug area; the low 2 bits are ignored */
    ZV_U16 step;
    ZV_U16 value1;
    ZV_U16 value2;
    ZV_U16 value3;
    ZV_U16 value4;
} ZV_ptp_hw_ts_sim_params;

#define ZV_PTP_SIM_RECORD_STRIDE 4096u

/* Timestamp control commands (ZV_PTPTimestampControl). */
#define ZV_PTP_TS_COMMAND_FIRST 1u
#define ZV_PTP_TS_COMMAND_LAST 4u

/* A PTP flow aggregation (type 30). */
typedef struct ZV_iw_agg_ptp {
    ZV_U32 tag;
    ZV_handle txfunc;              /* the Ethernet transmit channel */
    ZV_handle iw_port;             /* the flow's interworking port, or 0 */
    ZV_U8 interrupt_queue;         /* 0-3 */
    ZV_U8 interrupt_mode;          /* 0 */
    ZV_U8 statistics_mode;         /* 0-1 */
    ZV_U8 timestamp_mode;          /* 0-1 */
    ZV_U32 entry_value;            /* kept by a modification */
    ZV_U32 ext;                    /* 0 */
    ZV_U8 ptp_mode;                /* 0-2 */
    ZV_U8 udp_checksum;            /* 0 */
    ZV_U32 delay_compensation_1;   /* below 2^24 */
    ZV_U32 delay_compensation_2;   /* below 2^24 */
    ZV_U8 clock_domain;            /* 0-1 */
    ZV_U8 domain_low_nibble;
    ZV_S32 correction_offset;      /* ns, within +-999,999,999 */
} ZV_iw_agg_ptp;

/* Modify-mask bits of a PTP aggregation (a create takes all). */
#define ZV_IW_PTP_AGG_CMD_INTERRUPT 0x00000008u   /* interrupt queue and mode, statistics and timestamp modes */
#define ZV_IW_PTP_AGG_CMD_TXFUNC 0x00200000u
#define ZV_IW_PTP_AGG_CMD_IW_PORT 0x02000000u
#define ZV_IW_PTP_AGG_CMD_DOMAIN_BYTES 0x04000000u /* FIWT bytes 56-59 */
#define ZV_IW_PTP_AGG_CMD_PTP_MODE 0x08000000u
#define ZV_IW_PTP_AGG_CMD_DELAY 0x10000000u
#define ZV_IW_PTP_AGG_CMD_CLOCK_DOMAIN 0x20000000u
#define ZV_IW_PTP_AGG_CMD_CORRECTION 0x40000000u
#define ZV_IW_PTP_AGG_CMD_UDP_CHECKSUM 0x80000000u

/* The init handed to ZV_ModuleInit (chip in bits 19-18 of its first word).
   @return ZV_ERR_PTP_DPS_FEATURE_UNAVAILABLE without firmware feature 192
   @return ZV_ERR_PTP_NULL_CONFIG, ZV_ERR_PTP_MAX_PORTS
   @return external logic: ZV_ERR_PTP_TS_HW_ADDRESS, ZV_ERR_PTP_MAX_CLOCK_DOMAINS (0 or above 16),
           ZV_ERR_PTP_TS_BUSTYPE_CONFIG, ZV_ERR_PTP_TS_HW_READ_MODE, ZV_ERR_PTP_TS_HW_READ_GAP
   @return internal logic: ZV_ERR_PTP_CAPABILITY_INTERNAL_NEEDS_L2PI,
           ZV_ERR_DPS_TS_SERVICES_TBL_ALLOCATION
   @return ZV_ERR_PTP_MODULE_ALREADY_INITIALIZED, ZV_ERR_PTP_RESOURCE_ALLOCATION
   A refused init installs nothing. */
ZV_status ZVI_PtpModuleInit(ZV_U32 chip_word, void *configuration);

/* @return the domain handle 0xA4100000 | chip << 18 | id << 4 | entry
   @return ZV_ERR_PTP_NULL_CONFIG, ZV_ERR_PTP_CLOCK_DOMAIN_* (parameters, duplicate id),
           ZV_ERR_PTP_MODULE_UNINITIALIZED, ZV_ERR_PTP_NO_FREE_CLOCK_DOMAIN, the timestamp
           unit's refusals (ZV_ERR_PTP_DCO_VALUE, ZV_ERR_PTP_DCO_CANT_BYPASS_SYSTEM,
           ZV_ERR_PTP_1PPS_WIDTH_VAL: the entry stays in use) */
ZV_handle ZV_PtpClockDomainCreate(ZV_U32 chip, ZV_ptp_clock_domain *domain);
/* @return ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE, ZV_ERR_PTP_MODULE_UNINITIALIZED,
           ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED, ZV_ERR_PTP_CLOCK_DOMAIN_USED_BY_PTP_PORTS */
ZV_status ZV_PtpClockDomainDelete(ZV_handle domain);
/* @return the port handle 0xA4200000 | chip << 18 | entry << 8 | low byte of the domain handle
   @return ZV_ERR_PTP_NULL_CONFIG, ZV_ERR_PTP_PORT_PARAM_*, ZV_ERR_PTP_CONST_OFFSET,
           ZV_ERR_PTP_MODULE_UNINITIALIZED, ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE,
           ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED, ZV_ERR_PTP_TX_TS_NOT_ENABLED,
           ZV_ERR_PTP_RX_TS_NOT_ENABLED, ZV_ERR_PTP_NO_FREE_PORT, ZV_ERR_PTP_NULL_CHANNEL_RESOURCE,
           ZV_ERR_PTP_NULL_PORT_GROUP_FOR_RCPT, ZV_ERR_QNODE, ZV_ERR_PTP_IW_QNODE_TYPE */
ZV_handle ZV_PtpPortCreate(ZV_U32 chip, ZV_ptp_port *port);
/* mask: ZV_PTP_PORT_MOD_*.
   @return ZV_ERR_PTP_NULL_CONFIG, ZV_ERR_PTP_PORT_HANDLE, ZV_ERR_PTP_MODULE_UNINITIALIZED,
           ZV_ERR_PTP_PORT_UNINITIALIZED, ZV_ERR_PTP_PORT_PARAM_STATMODE; the offsets are stored as given */
ZV_status ZV_PtpPortModify(ZV_handle port, ZV_ptp_port *config, ZV_U32 mask);
ZV_status ZV_PtpPortDelete(ZV_handle port);
/* @return ZV_ERR_PTP_PORT_PARAM_STATMODE for a port without statistics */
ZV_status ZV_PtpStatistics(ZV_handle port, ZV_ptp_port_stats *stats);

/* The timestamp unit of a clock domain (internal logic only).
   @return ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE, ZV_ERR_PTP_INTERNAL_HW_NOT_SUPPORTED,
           ZV_ERR_PTP_MODULE_UNINITIALIZED, ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED and
           the unit's own refusals */
ZV_status ZV_PTPTSRead(ZV_handle domain, ZV_U16 *seconds_high, ZV_U32 *seconds_low, ZV_U32 *nanoseconds);
/* @return ZV_ERR_PTP_TS_NS_VALUE above 999,999,999 ns, ZV_ERR_UNSUPPORTED_COMMAND */
ZV_status ZV_PTPTimestampControl(ZV_handle domain, ZV_U32 command, ZV_U16 seconds_high, ZV_U32 seconds_low,
                                 ZV_U32 nanoseconds);
/* @return ZV_ERR_PTP_NULL_PTR for a null result, before anything else */
ZV_status ZV_PTPTimestampControlDone(ZV_handle domain, ZV_U32 *done);
/* @return ZV_ERR_PTP_DCO_VALUE for an integer of 0, or of 1 with a fraction */
ZV_status ZV_PTPDCODividerSet(ZV_handle domain, ZV_U16 integer, ZV_U32 fraction);
ZV_status ZV_PTPTSMatchMaskSet(ZV_handle domain, ZV_U16 match_seconds_high, ZV_U32 match_seconds_low,
                               ZV_U32 match_nanoseconds, ZV_U16 mask_seconds_high, ZV_U32 mask_seconds_low,
                               ZV_U32 mask_nanoseconds);
/* A test aid: simulated hardware timestamp records in the debug area.
   @return ZV_ERR_CONFIG for a null record or records beyond the area, the debug area's absence */
ZV_status ZV_PtpHwTsSimulate(ZV_U32 chip, ZV_ptp_hw_ts_sim_params *params);

#ifdef __cplusplus
}
#endif

#endif
