/*
 * Interworking NAT: systems of type 8 that translate IPv4 addresses and
 * ports between a private and a public side. The firmware classifies and
 * rewrites the frames; the driver keeps the translation state: pools of
 * public addresses and address/port pairs (bindings), the sessions (one per
 * 5-tuple), a host-memory hash that finds a session from either side, and
 * an 8-byte status word per session in chip memory through which the
 * firmware reports activity.
 *
 * A system is created with ZV_IwSystemCreate (chip, ZV_IW_SYSTEM_NAT,
 * ZV_iw_sys_nat *), built with ZV_IwSystemBuild and deleted with
 * ZV_IwSystemDelete. NAT aggregations (type 8) are created with
 * ZV_IwFlowAggregationCreate (chip, 8, ZV_iw_agg_nat *); a host-queue
 * aggregation whose record asks for a monitor queue gets one, read with
 * ZV_IwNatMonitorQueueService.
 *
 * Binding lists: entries separated by ';', each "a.b.c.d/count" (count
 * address bindings from a.b.c.d on) or "a.b.c.d/port/count" (count
 * address-and-port bindings on a.b.c.d from port on). Octets 0-255, counts
 * of at least 1, no range past the last address or port, at most 65,535
 * bindings in all; anything else (an empty entry, trailing characters) is
 * refused with ZV_ERR_PARAMETER.
 *
 * Handles: system 0x40800000 | chip << 18 | index (class 16, subtype 8);
 * session 0x4C000000 | binding kind << 20 | chip << 18 | index (class 19;
 * kind 0 address binding, 1 address-and-port binding).
 */
#ifndef ZDRV_IW_NAT_H
#define ZDRV_IW_NAT_H

#include <stdint.h>

#include "zdrv_data_unit.h"
#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_IW_NAT_CLASSIFICATION_DFC 2u /* the only classification and parsing mode */
#define ZV_IW_NAT_MAX_BINDINGS 65535u

/* A NAT system's configuration. */
typedef struct ZV_iw_sys_nat {
    ZV_U32 reserved;              /* not read */
    ZV_U32 max_class_rules;       /* at least 1 */
    ZV_U16 reserved_half;         /* not read */
    ZV_U16 max_sessions;
    ZV_U8 option_byte;            /* kept, no effect */
    ZV_U8 classification_mode;    /* ZV_IW_NAT_CLASSIFICATION_DFC */
    ZV_U8 parsing_mode;           /* ZV_IW_NAT_CLASSIFICATION_DFC */
    ZV_U8 aging_multiplier;       /* weight of one ZV_IwNatSessionManage call */
    const char *address_bindings; /* first binding list, or NULL */
    const char *port_bindings;    /* second binding list, or NULL */
    ZV_U16 max_icmp_sessions;     /* size of the ICMP query ring */
    const ZV_dfc_sys_info *dfc_sys_info; /* or NULL */
    ZV_U16 max_iw_ports;
} ZV_iw_sys_nat;

typedef enum ZV_iw_nat_session_type {
    ZV_IW_NAT_SESSION_DYNAMIC = 0, /* a binding from the system's pools */
    ZV_IW_NAT_SESSION_STATIC = 1,  /* the binding the record names */
} ZV_iw_nat_session_type;

typedef void (*ZV_iw_nat_expiry_fn)(ZV_handle session);

typedef struct ZV_iw_nat_static_binding {
    ZV_U32 reserved;   /* not read */
    ZV_U32 public_ip;
    ZV_U32 port_mode;  /* 1: the port is translated too */
    ZV_U16 public_port;
} ZV_iw_nat_static_binding;

typedef struct ZV_iw_nat_session {
    ZV_U32 user_tag;
    ZV_U32 inside_ip;
    ZV_U32 remote_ip;
    ZV_U16 inside_port;
    ZV_U16 remote_port;
    ZV_U8 source_network;   /* 1 (the private side) for a dynamic session */
    ZV_U8 reserved;         /* not read */
    ZV_U8 protocol;         /* IP protocol number */
    ZV_U8 binding_type;     /* ZV_iw_nat_session_type; modify 0x80: 1 means no aging */
    ZV_U16 aging_timeout;
    ZV_iw_nat_expiry_fn expiry_callback; /* or NULL: an expired session is deleted */
    ZV_U32 existing_session; /* out, on ZV_ERR_IW_NAT_SESSION_EXIST */
    const ZV_iw_nat_static_binding *static_binding;
} ZV_iw_nat_session;

/* ZV_IwNatSessionModify command bits. */
#define ZV_IW_NAT_CMD_INSIDE_PORT 0x4u
#define ZV_IW_NAT_CMD_REMOTE_PORT 0x8u
#define ZV_IW_NAT_CMD_NO_AGING 0x80u
#define ZV_IW_NAT_CMD_AGING_TIMEOUT 0x100u
#define ZV_IW_NAT_CMD_EXPIRY_CALLBACK 0x200u

typedef struct ZV_iw_nat_session_info {
    ZV_U32 user_tag;
    ZV_U32 public_ip;
    ZV_U32 remote_ip;
    ZV_U16 public_port; /* the binding's port (address-and-port binding), else inside_port */
    ZV_U16 remote_port;
    ZV_U8 unused_a;     /* 255 */
    ZV_U8 unused_b;     /* 255 */
    ZV_U8 protocol;
    ZV_U8 binding_type;
    ZV_U16 aging_timeout;
} ZV_iw_nat_session_info;

typedef struct ZV_iw_nat_analyze_info {
    ZV_U32 reserved; /* not written */
    ZV_U32 source_ip;
    ZV_U32 destination_ip;
    ZV_U16 source_port;
    ZV_U16 destination_port;
    ZV_U8 outbound;
    ZV_U8 inbound;
    ZV_U8 protocol;
} ZV_iw_nat_analyze_info;

/* A NAT aggregation (type 8): one direction of one session. */
typedef struct ZV_iw_agg_nat {
    ZV_U32 tag;
    ZV_U32 txfunc;          /* destination handle */
    ZV_U32 session;         /* class 19 */
    ZV_U32 nat_system;      /* the session's system */
    ZV_U32 nat_agg_type;    /* 0 */
    ZV_U8 direction;        /* 0 private to public, else public to private */
    ZV_U8 aux_byte;         /* OR-ed into bits 16-23 of FIWT word 20 */
    ZV_U32 entry_param_1;
    ZV_U8 alg_mode_a;
    ZV_U8 alg_mode_b;       /* not both non-zero */
    ZV_U32 flag_word;
    ZV_U32 fiwt_word_52;
    ZV_U32 entry_param_2;
    /* the fields every aggregation type shares */
    ZV_U32 iw_port;
    ZV_U32 pool_selector;
    ZV_U8 interruptqueue;
    ZV_U8 intmode;
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U32 fbp_drop_threshold;
    ZV_U16 mtu;
} ZV_iw_agg_nat;

/* One record of a monitor queue, as the firmware posted it. */
typedef struct ZV_iw_nat_monitor_entry {
    ZV_U32 word[5];
} ZV_iw_nat_monitor_entry;

/* @return the session handle, or ZV_ERR_IW_NAT_SOURCE_NETWORK,
   ZV_ERR_IW_NAT_SESSION_EXIST (existing_session written),
   ZV_ERR_IW_NAT_BINDING_REG_ALLOC_FAILED, ZV_ERR_IW_NAT_NO_FREE_SESSION,
   ZV_ERR_NULL_PTR (binding type neither 0 nor 1), ZV_ERR_IW_NAT_HASH, the
   hash engine's refusals, ZV_ERR_HANDLE; a refused create leaves pools and
   hash as they were */
ZV_handle ZV_IwNatSessionCreate(ZV_handle system, ZV_iw_nat_session *config);
/* @return ZV_ERR_IW_NAT_SESSION_NOT_ACTIVE, ZV_ERR_IW_NAT_SESSION_EXIST,
   ZV_ERR_IW_NAT_HASH, ZV_ERR_HANDLE */
ZV_status ZV_IwNatSessionModify(ZV_handle system, ZV_handle session, ZV_U32 command, const ZV_iw_nat_session *config);
ZV_status ZV_IwNatSessionDelete(ZV_handle system, ZV_handle session);
ZV_status ZV_IwNatSessionGetInfo(ZV_handle system, ZV_handle session, ZV_iw_nat_session_info *info);
/* One aging pass over the system's sessions; an expired session's callback
   runs (or the session is deleted) without the registry lock. */
ZV_status ZV_IwNatSessionManage(ZV_handle system);
/* The firmware's analysis of a frame handed to the host (the 20 bytes
   before the first segment's data). @return ZV_ERR_HST_INVALID_INPUT,
   ZV_ERR_IW_NAT_PACKET_FORMAT (no room for the prefix) */
ZV_status ZV_IwNatDataUnitAnalyze(ZV_iw_nat_analyze_info *info, const ZV_data_unit *data_unit);
/* Translates one ICMP frame in place (the IP header at the first segment's
   data). @return ZV_ERR_HST_INVALID_INPUT, ZV_ERR_IW_NAT_ICMP_REPLY_TIMEOUT,
   ZV_ERR_IW_NAT_ICMP_UNSUPPORTED, ZV_ERR_IW_NAT_PACKET_FORMAT,
   ZV_ERR_IW_NAT_ICMP_DEST_NOT_FOUND, ZV_ERR_IW_NAT_HASH,
   ZV_ERR_MEMORY_ALLOCATION; a refused frame is left unchanged */
ZV_status ZV_IwNatIcmpDataUnitProcess(ZV_handle system, ZV_data_unit *data_unit);
/* Copies the valid records of a host-queue aggregation's monitor queue from
   the read position on and hands the entries back to the firmware. *count:
   in, the most records to copy (0: no limit, the array holds the whole
   queue); out, the records copied. At most one lap of the queue per call.
   @return ZV_ERR_HANDLE, ZV_ERR_IW_NAT_CONFIG (no queue), ZV_ERR_NULL_PTR */
ZV_status ZV_IwNatMonitorQueueService(ZV_handle aggregation, ZV_iw_nat_monitor_entry *entries, ZV_U32 *count);

#ifdef __cplusplus
}
#endif

#endif
